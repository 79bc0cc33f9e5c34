# Where the program asks for updates and whose signature it trusts: both are
# settings of the build. Development and test builds use the checked-in test
# key, whose private half anyone can read; a release build refuses it.

option(QUORVEL_RELEASE "A build for users: needs the real update key and update server" OFF)

set(_test_key ${PROJECT_SOURCE_DIR}/tests/fixtures/update-test-key/TEST-ONLY-public.pem)
set(QUORVEL_UPDATE_BASE_URL "https://update.quorvel.invalid" CACHE STRING
  "Scheme and host of the update server; the manifest lies at /update/manifest.json")
set(QUORVEL_UPDATE_PUBLIC_KEY "${_test_key}" CACHE STRING
  "The maintainers' Ed25519 update key: a path to its PEM file, or the PEM's base64 body")

# The key as the base64 of its SubjectPublicKeyInfo, whichever way it was given.
if(EXISTS "${QUORVEL_UPDATE_PUBLIC_KEY}")
  file(READ "${QUORVEL_UPDATE_PUBLIC_KEY}" _key_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORVEL_UPDATE_PUBLIC_KEY}")
else()
  set(_key_text "${QUORVEL_UPDATE_PUBLIC_KEY}")
endif()
string(REGEX REPLACE "-----[A-Z ]+-----" "" _key_text "${_key_text}")
string(REGEX REPLACE "[ \t\r\n]" "" QUORVEL_UPDATE_PUBLIC_KEY_BASE64 "${_key_text}")
# Every Ed25519 SubjectPublicKeyInfo is these 12 bytes and the 32 of the key.
string(LENGTH "${QUORVEL_UPDATE_PUBLIC_KEY_BASE64}" _key_length)
if(NOT QUORVEL_UPDATE_PUBLIC_KEY_BASE64 MATCHES "^MCowBQYDK2VwAyEA[A-Za-z0-9+/]+=$" OR NOT _key_length EQUAL 60)
  message(FATAL_ERROR "QUORVEL_UPDATE_PUBLIC_KEY is not an Ed25519 public key (PEM file or its base64): ${QUORVEL_UPDATE_PUBLIC_KEY}")
endif()

if(QUORVEL_RELEASE)
  file(READ "${_test_key}" _test_text)
  string(REGEX REPLACE "-----[A-Z ]+-----|[ \t\r\n]" "" _test_text "${_test_text}")
  if(QUORVEL_UPDATE_PUBLIC_KEY_BASE64 STREQUAL _test_text)
    message(FATAL_ERROR "A release build needs the maintainers' update key: set QUORVEL_UPDATE_PUBLIC_KEY "
                        "(the test key signs nothing worth trusting; see README, \"Publishing a release\")")
  endif()
  if(NOT QUORVEL_UPDATE_BASE_URL MATCHES "^https://" OR QUORVEL_UPDATE_BASE_URL MATCHES "\\.invalid(/|:|$)")
    message(FATAL_ERROR "A release build needs the real update server: set QUORVEL_UPDATE_BASE_URL to its https:// address")
  endif()
endif()
