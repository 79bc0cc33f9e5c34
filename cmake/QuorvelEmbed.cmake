# quorvel_embed_dir(<library> DIR <folder> SYMBOL <c-name> [DEPENDS <files or targets>...])
# Builds a static library that carries every file under <folder> in memory,
# reachable as `quorvel::<SYMBOL>()` (see local-run-client/utils/embedded_files.h).
# The files are pulled in with the assembler's .incbin, which is fast for large
# bundles; the list is taken anew at build time, so a rebuilt folder is embedded
# again without reconfiguring.
set(QUORVEL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_dir_generate.cmake)

function(quorvel_embed_dir library)
  cmake_parse_arguments(E "" "DIR;SYMBOL" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}_embed)
  # Runs at every build (it is quick) and rewrites its outputs only on change.
  add_custom_target(${library}_scan
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUT=${out} -DSYMBOL=${E_SYMBOL} -DWINDOWS=${WIN32} -P ${QUORVEL_EMBED_SCRIPT}
    BYPRODUCTS ${out}/files.S ${out}/index.cpp
    DEPENDS ${E_DEPENDS}
    VERBATIM)
  add_library(${library} STATIC ${out}/files.S ${out}/index.cpp)
  add_dependencies(${library} ${library}_scan)
  target_link_libraries(${library} PUBLIC quorvel_utils)
endfunction()
