# The header-only libraries of a cross build, taken from the build machine's
# Debian packages: fmt (in its header-only form), nlohmann-json and Boost.
# Only their own folders are put on the include path, never /usr/include
# itself, whose system headers belong to the build machine.
set(_host_include ${CMAKE_BINARY_DIR}/host-include)
foreach(dir fmt nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(MAKE_DIRECTORY ${_host_include})
  file(CREATE_LINK /usr/include/${dir} ${_host_include}/${dir} SYMBOLIC)
endforeach()

add_library(quorvel_host_headers INTERFACE)
target_include_directories(quorvel_host_headers SYSTEM INTERFACE ${_host_include})

add_library(fmt::fmt INTERFACE IMPORTED)
target_link_libraries(fmt::fmt INTERFACE quorvel_host_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE quorvel_host_headers)
add_library(Boost::headers INTERFACE IMPORTED)
target_link_libraries(Boost::headers INTERFACE quorvel_host_headers)
if(WIN32)
  # Asio's sockets on Windows.
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
endif()
