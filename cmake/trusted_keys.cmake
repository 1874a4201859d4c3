# Trusted keys: the two RSA public keys a manifest signature must verify with. A deployment
# setting, chosen when the build is configured:
#   VRN_TRUSTED_KEY_1  PEM file of the first key (always tried first)
#   VRN_TRUSTED_KEY_2  PEM file of the second key (tried only when the first fails)
# Each file may hold a public key or a whole key pair; only the public modulus and exponent are
# ever compiled in. Both must be RSA-3072 with exponent 65537. A relative path is taken from the
# source folder. The defaults are the development keys of keys/development-only/, which
# VRN_RELEASE=ON refuses (recognised by their modulus, whatever the file is called).
# Needs the openssl command-line tool and Python. Writes generated/trusted_keys.inc.

set(VRN_TRUSTED_KEY_1 "${CMAKE_SOURCE_DIR}/keys/development-only/dev-key-1.pub.pem" CACHE FILEPATH
    "PEM file of the first trusted manifest-signing key (RSA-3072, exponent 65537)")
set(VRN_TRUSTED_KEY_2 "${CMAKE_SOURCE_DIR}/keys/development-only/dev-key-2.pub.pem" CACHE FILEPATH
    "PEM file of the second trusted manifest-signing key (RSA-3072, exponent 65537)")

find_program(VRN_OPENSSL_EXECUTABLE openssl)
if(NOT VRN_OPENSSL_EXECUTABLE)
  message(FATAL_ERROR "The openssl command-line tool is needed to read the trusted keys (VRN_TRUSTED_KEY_1/2)")
endif()
# Hashes the modulus bytes for the key id: CMake's own hashes take text, not bytes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_vrn_key_work "${CMAKE_BINARY_DIR}/trusted-keys")
file(MAKE_DIRECTORY "${_vrn_key_work}")

# Reads the RSA public key of `file` and sets <prefix>_MODULUS (768 lower-case hex digits,
# big-endian, 384 bytes) and <prefix>_ID (first 8 hex digits of SHA-256 of those 384 bytes).
# `setting` names the file in error messages.
function(_vrn_read_trusted_key setting file prefix)
  if(NOT IS_ABSOLUTE "${file}")
    set(file "${CMAKE_SOURCE_DIR}/${file}")
  endif()
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${setting}: no key file at '${file}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")

  # A key pair is reduced to its public half by openssl; no private value ever reaches CMake.
  # An empty pass phrase keeps openssl from waiting for one at a terminal.
  execute_process(COMMAND "${VRN_OPENSSL_EXECUTABLE}" pkey -pubin -in "${file}" -pubout
                  RESULT_VARIABLE rc OUTPUT_VARIABLE public_pem ERROR_QUIET)
  if(NOT rc EQUAL 0)
    execute_process(COMMAND "${VRN_OPENSSL_EXECUTABLE}" pkey -in "${file}" -passin pass: -pubout
                    RESULT_VARIABLE rc OUTPUT_VARIABLE public_pem ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0 OR NOT public_pem MATCHES "-----BEGIN PUBLIC KEY-----")
    string(STRIP "${err}" err)
    message(FATAL_ERROR "${setting}: '${file}' is not a readable PEM key (openssl: ${err})")
  endif()
  set(public_file "${_vrn_key_work}/${prefix}.pub.pem")
  file(WRITE "${public_file}" "${public_pem}")

  execute_process(COMMAND "${VRN_OPENSSL_EXECUTABLE}" rsa -pubin -in "${public_file}" -noout -text -modulus
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${setting}: '${file}' is not an RSA key; an RSA-3072 key with exponent 65537 is needed")
  endif()
  if(NOT text MATCHES "Public-Key: \\(3072 bit\\)")
    message(FATAL_ERROR "${setting}: '${file}' is not a 3072-bit RSA key; an RSA-3072 key with exponent 65537 is needed")
  endif()
  if(NOT text MATCHES "\nExponent: 65537 \\(0x10001\\)")
    message(FATAL_ERROR "${setting}: '${file}' does not have the public exponent 65537")
  endif()
  if(NOT text MATCHES "\nModulus=([0-9A-Fa-f]+)")
    message(FATAL_ERROR "${setting}: openssl printed no modulus for '${file}'")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" modulus)
  string(LENGTH "${modulus}" len)
  if(NOT len EQUAL 768 OR NOT modulus MATCHES "^[89a-f]")
    message(FATAL_ERROR "${setting}: the modulus of '${file}' is not 384 bytes long")
  endif()

  # The key id hashes the 384 raw modulus bytes.
  execute_process(COMMAND "${Python3_EXECUTABLE}" -c
                          "import hashlib, sys; print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest()[:8])"
                          "${modulus}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE key_id ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT key_id MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    string(STRIP "${err}" err)
    message(FATAL_ERROR "${setting}: Python could not hash the modulus of '${file}' (${err})")
  endif()

  set(${prefix}_MODULUS "${modulus}" PARENT_SCOPE)
  set(${prefix}_ID "${key_id}" PARENT_SCOPE)
endfunction()

# Hex digits to a C++ initializer list of bytes, 16 to a line.
function(_vrn_hex_to_bytes hex out)
  string(LENGTH "${hex}" len)
  math(EXPR last "${len} - 2")
  set(result "")
  foreach(i RANGE 0 ${last} 2)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR column "${i} % 32")
    if(column EQUAL 0)
      string(APPEND result "\n     ")
    endif()
    string(APPEND result " 0x${byte},")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

_vrn_read_trusted_key(VRN_TRUSTED_KEY_1 "${VRN_TRUSTED_KEY_1}" _vrn_key1)
_vrn_read_trusted_key(VRN_TRUSTED_KEY_2 "${VRN_TRUSTED_KEY_2}" _vrn_key2)
_vrn_read_trusted_key("development key 1" "${CMAKE_SOURCE_DIR}/keys/development-only/dev-key-1.pub.pem" _vrn_dev1)
_vrn_read_trusted_key("development key 2" "${CMAKE_SOURCE_DIR}/keys/development-only/dev-key-2.pub.pem" _vrn_dev2)

if(_vrn_key1_MODULUS STREQUAL _vrn_key2_MODULUS)
  message(FATAL_ERROR "VRN_TRUSTED_KEY_1 and VRN_TRUSTED_KEY_2 are the same key ('${VRN_TRUSTED_KEY_1}', "
                      "'${VRN_TRUSTED_KEY_2}'): the second key must be another key pair, kept apart from the first.")
endif()

set(_vrn_dev_moduli "${_vrn_dev1_MODULUS}" "${_vrn_dev2_MODULUS}")
foreach(_n 1 2)
  if("${_vrn_key${_n}_MODULUS}" IN_LIST _vrn_dev_moduli)
    set(_vrn_key${_n}_dev ON)
  else()
    set(_vrn_key${_n}_dev OFF)
  endif()
  if(VRN_RELEASE AND _vrn_key${_n}_dev)
    message(FATAL_ERROR "VRN_RELEASE=ON refuses VRN_TRUSTED_KEY_${_n} ('${VRN_TRUSTED_KEY_${_n}}'): it is a "
                        "development key whose private half is public. Pass the publisher's own public key.")
  endif()
endforeach()

if(_vrn_key1_MODULUS STREQUAL _vrn_dev1_MODULUS AND _vrn_key2_MODULUS STREQUAL _vrn_dev2_MODULUS)
  set(_vrn_keys_are_dev true)
  set(_vrn_keys_note " (development keys)")
else()
  set(_vrn_keys_are_dev false)
  set(_vrn_keys_note "")
endif()
message(STATUS "Trusted keys${_vrn_keys_note}: first ${_vrn_key1_ID}, second ${_vrn_key2_ID}")

_vrn_hex_to_bytes("${_vrn_key1_MODULUS}" _vrn_key1_bytes)
_vrn_hex_to_bytes("${_vrn_key2_MODULUS}" _vrn_key2_bytes)
set(_vrn_keys_inc "// Written by cmake/trusted_keys.cmake from VRN_TRUSTED_KEY_1 and VRN_TRUSTED_KEY_2.
// Public keys only. Do not edit: configure the build with other key files instead.

const TrustedKey TrustedKeys[2] = {
    {{${_vrn_key1_bytes}
     },
     {0x01, 0x00, 0x01},
     L\"${_vrn_key1_ID}\"},
    {{${_vrn_key2_bytes}
     },
     {0x01, 0x00, 0x01},
     L\"${_vrn_key2_ID}\"},
};

const bool TrustedKeysAreDevelopmentKeys = ${_vrn_keys_are_dev};
")
# Written only when it changes, so that a re-configure does not rebuild the engine.
file(WRITE "${_vrn_key_work}/trusted_keys.inc" "${_vrn_keys_inc}")
configure_file("${_vrn_key_work}/trusted_keys.inc" "${CMAKE_BINARY_DIR}/generated/trusted_keys.inc" COPYONLY)
