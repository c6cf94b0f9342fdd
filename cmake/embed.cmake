# qb_embed(<target> NAME <function> DIR <folder> [PREFIX <url prefix>])
# Compiles every file under DIR into <target> as a brotli-compressed table, reachable through
# `const qb::assets::Bundle& <function>()` (declare it yourself where it is used).
function(qb_embed target)
  cmake_parse_arguments(ARG "" "NAME;DIR;PREFIX" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${ARG_DIR} "${ARG_DIR}/*")
  list(FILTER files EXCLUDE REGEX "(^|/)(node_modules|\\.)")
  list(SORT files)
  set(abs "")
  foreach(f ${files})
    list(APPEND abs "${ARG_DIR}/${f}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${ARG_NAME}.cpp")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/embed_${ARG_NAME}.list")
  string(REPLACE ";" "\n" lines "${files}")
  file(WRITE ${list_file}.new "${lines}\n")
  file(COPY_FILE ${list_file}.new ${list_file} ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT ${out}
    COMMAND qb_embed_tool ${out} ${ARG_NAME} ${ARG_DIR} "${ARG_PREFIX}" ${list_file}
    DEPENDS qb_embed_tool ${abs} ${list_file}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PUBLIC qb_assets)
endfunction()
