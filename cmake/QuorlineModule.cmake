# Helpers shared by the module and the test fixtures: a module file is a
# shared library named NAME.p that exports `_mod_descrip` and nothing else.
function(quorline_module_file target output_name)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${output_name}
    SUFFIX ".p"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32)
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/module/exports.map"
      "LINKER:--no-undefined")
  endif()
endfunction()
