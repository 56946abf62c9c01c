# Development TLS and release keys, used by the local demo stack and the
# tests. Each is made once per build folder by its script.
function(brisval_make_dev_files dir made script what)
  if(NOT EXISTS ${dir}/${made})
    file(MAKE_DIRECTORY ${dir})
    execute_process(
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/${script} ${dir}
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "could not make the ${what}: ${error}")
    endif()
  endif()
endfunction()

# A private CA and a server certificate for this machine.
set(BRISVAL_DEV_TLS_DIR ${CMAKE_BINARY_DIR}/dev-tls)
if(BRISVAL_DEV_TLS)
  brisval_make_dev_files(${BRISVAL_DEV_TLS_DIR} server.pem make-dev-tls.sh "development certificates")
  if(BRISVAL_EXTRA_CA_FILE STREQUAL "")
    set(BRISVAL_EXTRA_CA_FILE ${BRISVAL_DEV_TLS_DIR}/ca.pem CACHE FILEPATH "" FORCE)
  endif()
  message(STATUS "Development TLS: trusting ${BRISVAL_EXTRA_CA_FILE}")
endif()

# A release key pair that signs the demo release and the test servers'
# manifests; its public key is built into the development launcher.
set(BRISVAL_DEV_KEYS_DIR ${CMAKE_BINARY_DIR}/dev-keys)
set(BRISVAL_DEV_RELEASE_KEY "")
if(BRISVAL_DEV_KEYS)
  brisval_make_dev_files(${BRISVAL_DEV_KEYS_DIR} release.pub make-dev-keys.sh "development release keys")
  file(STRINGS ${BRISVAL_DEV_KEYS_DIR}/release.pub BRISVAL_DEV_RELEASE_KEY LIMIT_COUNT 1)
endif()
