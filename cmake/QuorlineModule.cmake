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
  if(WIN32)
    # The export table holds what the sources mark __declspec(dllexport)
    # (QL_EXPORT), never what the linker would export on its own.
    target_link_options(${target} PRIVATE "LINKER:--exclude-all-symbols")
  else()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/module/exports.map"
      "LINKER:--no-undefined")
  endif()
endfunction()
