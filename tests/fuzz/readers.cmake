# The fuzz targets of the host's readers and of the radius text, shared by
# the fuzzing build (a libFuzzer main) and the test builds (replay_main.cpp
# replays the committed corpus tests/fuzz/corpus/NAME).
set(QL_READER_FUZZ_TARGETS
  obj_reader scenario_reader dialog_script selection conform_radius)

function(ql_reader_fuzz_target target name)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cpp
    ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(name STREQUAL "conform_radius")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/conform/radius.cpp)
  else()
    target_link_libraries(${target} PRIVATE simhost)
  endif()
  if(name STREQUAL "scenario_reader")
    target_compile_definitions(${target} PRIVATE
      QL_FUZZ_MESH_DIR="${PROJECT_SOURCE_DIR}/examples")
  endif()
endfunction()
