# tallycard_embed_tree(<target> <function-name> <root-name> <source-dir>)
#
# Compiles every regular file below <source-dir> into the tree that
# `const Tree& <function-name>()` returns, its paths starting with
# "<root-name>/". The first call naming <target> creates it as a static
# library linking tallycard_embed; later calls add one tree each and must
# come from the same directory. A file changed, added or removed below
# <source-dir> regenerates the tree on the next build.
function(tallycard_embed_tree target function root source)
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${source}/*")
  list(SORT files)
  string(MAKE_C_IDENTIFIER "${target}_${function}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp")

  # A removed file leaves every remaining input older than the output, so
  # the list of files is itself an input, rewritten only when it changes.
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${stem}.files")
  string(REPLACE ";" "\n" listing "${root}\n${files}")
  set(previous "")
  if(EXISTS "${manifest}")
    file(READ "${manifest}" previous)
  endif()
  if(NOT previous STREQUAL listing)
    file(WRITE "${manifest}" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${output}"
    COMMAND embed_tree "${output}" "${function}" "${root}" "${source}"
    DEPENDS embed_tree "${manifest}" ${files}
    COMMENT "Embedding ${source} as ${function}()"
    VERBATIM)
  if(NOT TARGET ${target})
    add_library(${target} STATIC)
    target_link_libraries(${target} PUBLIC tallycard_embed)
  endif()
  target_sources(${target} PRIVATE "${output}")
endfunction()
