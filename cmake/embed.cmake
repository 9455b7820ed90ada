# Carries a data file inside a target as a std::string_view named `symbol` (namespace-qualified
# names are allowed: vesk::engine::embedded_netlist). The file's bytes are kept exactly.
set(VESK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(vesk_embed_text target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  string(MAKE_C_IDENTIFIER ${symbol} ident)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ident}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol} -P ${VESK_EMBED_SCRIPT}
    DEPENDS ${abs} ${VESK_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  # A custom command's rule belongs to its own directory; this target lets a subdirectory embed a
  # file into a target defined elsewhere.
  add_custom_target(${ident}_embedded DEPENDS ${out})
  add_dependencies(${target} ${ident}_embedded)
  target_sources(${target} PRIVATE ${out})
  # A data file's bytes compile alone: batching them with code (unity builds) saves nothing.
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
