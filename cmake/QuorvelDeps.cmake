# Third-party libraries: Debian's packages, and the pinned npm files that
# scripts/install-deps.sh unpacks into the dependency folder.
find_package(Threads REQUIRED)
if(WIN32)
  # The header-only ones come from the build machine; OpenSSL, zlib, curl (on
  # Windows' own TLS) and SDL2 are the static mingw builds of
  # scripts/windows-deps.sh, whose folders QUORVEL_MINGW_DEPS lists.
  include(QuorvelHostHeaders)
  if(NOT QUORVEL_MINGW_DEPS)
    message(FATAL_ERROR "QUORVEL_MINGW_DEPS is not set: configure through scripts/windows.sh")
  endif()
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL 3 REQUIRED)
  target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt user32 advapi32)
  find_package(ZLIB REQUIRED)
  find_package(CURL REQUIRED)
  target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
  target_link_libraries(CURL::libcurl INTERFACE ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt advapi32)
  find_package(SDL2 REQUIRED CONFIG)
  if(NOT TARGET SDL2::SDL2)
    add_library(SDL2::SDL2 ALIAS SDL2::SDL2-static)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  find_package(fmt REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(SDL2 REQUIRED)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET espeak-ng)
  # Only to take over its messages: the audio layer uses it underneath.
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
endif()

if(DEFINED ENV{QUORVEL_DEPS_DIR})
  set(_deps_default "$ENV{QUORVEL_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_deps_default "$ENV{XDG_CACHE_HOME}/quorvel-deps")
else()
  set(_deps_default "$ENV{HOME}/.cache/quorvel-deps")
endif()
set(QUORVEL_DEPS_DIR "${_deps_default}" CACHE PATH "Folder with the pinned npm files (scripts/install-deps.sh fills it)")
set(QUORVEL_NPM_DIR "${QUORVEL_DEPS_DIR}/npm")

# Folder of the runnable installation: the executables and everything that
# must lie beside them.
set(QUORVEL_APP_DIR "${CMAKE_BINARY_DIR}/app")
file(MAKE_DIRECTORY "${QUORVEL_APP_DIR}")
