# Host-side libraries for the Windows cross build.
#
# The cross compiler must never see /usr/include: the machine's own C and
# C++ headers there would shadow mingw-w64's. So:
# - nlohmann-json, CLI11 and fast_float are header-only: a staging directory
#   in the build tree holds links to their header folders and nothing else,
#   and small package files there make find_package(nlohmann_json),
#   find_package(CLI11) and find_package(FastFloat) yield the usual INTERFACE
#   targets nlohmann_json::nlohmann_json, CLI11::CLI11 and
#   FastFloat::fast_float over that directory;
# - GoogleTest is built from the sources that Debian's googletest package
#   ships, and find_package(GTest) yields its GTest::gtest and
#   GTest::gtest_main.
set(QL_CROSS_HEADER_PREFIX /usr CACHE PATH
    "Prefix of the machine's header-only libraries (include/, share/cmake/)")
set(QL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources built for the Windows programs")

set(_ql_stage ${CMAKE_BINARY_DIR}/cross-deps)
file(MAKE_DIRECTORY ${_ql_stage}/include)

# ql_stage_header_package(PACKAGE HEADER_DIR TARGET)
# Links include/HEADER_DIR into the staging directory and writes the package
# files that define TARGET over it. Nothing is written when the headers are
# not installed: find_package then fails where the package is needed.
function(ql_stage_header_package package header_dir target)
  set(headers ${QL_CROSS_HEADER_PREFIX}/include/${header_dir})
  if(NOT IS_DIRECTORY ${headers})
    return()
  endif()
  set(link ${_ql_stage}/include/${header_dir})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${headers} ${link} SYMBOLIC)
  endif()
  set(dir ${_ql_stage}/cmake/${package})
  file(WRITE ${dir}/${package}Config.cmake
    "# Staged for the Windows cross build: ${headers} only.\n"
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED GLOBAL)\n"
    "  set_target_properties(${target} PROPERTIES\n"
    "    INTERFACE_INCLUDE_DIRECTORIES \"${_ql_stage}/include\")\n"
    "endif()\n")
  # The machine's version file states the version of those same headers.
  set(version_file
      ${QL_CROSS_HEADER_PREFIX}/share/cmake/${package}/${package}ConfigVersion.cmake)
  if(EXISTS ${version_file})
    configure_file(${version_file} ${dir}/${package}ConfigVersion.cmake COPYONLY)
  endif()
  set(${package}_DIR ${dir} CACHE PATH "Staged ${package} package" FORCE)
endfunction()

ql_stage_header_package(nlohmann_json nlohmann nlohmann_json::nlohmann_json)
ql_stage_header_package(CLI11 CLI CLI11::CLI11)
ql_stage_header_package(FastFloat fast_float FastFloat::fast_float)

if(QL_BUILD_TESTS AND NOT QL_WINDOWS_MODULE_ONLY
   AND EXISTS ${QL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "Builds the googlemock subproject")
  set(INSTALL_GTEST OFF CACHE BOOL "Enable installation of googletest")
  add_subdirectory(${QL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  file(WRITE ${_ql_stage}/cmake/GTest/GTestConfig.cmake
    "# GoogleTest is built in this tree from ${QL_GOOGLETEST_SOURCE_DIR}.\n"
    "if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)\n"
    "  set(GTest_FOUND FALSE)\n"
    "  set(GTest_NOT_FOUND_MESSAGE \"GoogleTest was not added to this build\")\n"
    "endif()\n")
  set(GTest_DIR ${_ql_stage}/cmake/GTest CACHE PATH "In-tree GoogleTest" FORCE)
endif()
