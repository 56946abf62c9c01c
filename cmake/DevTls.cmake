# Development TLS: a private CA and a server certificate for this machine,
# used by the local demo stack and the tests. Made once per build folder.
set(BRISVAL_DEV_TLS_DIR ${CMAKE_BINARY_DIR}/dev-tls)
if(BRISVAL_DEV_TLS)
  if(NOT EXISTS ${BRISVAL_DEV_TLS_DIR}/server.pem)
    file(MAKE_DIRECTORY ${BRISVAL_DEV_TLS_DIR})
    execute_process(
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/make-dev-tls.sh ${BRISVAL_DEV_TLS_DIR}
      RESULT_VARIABLE tls_result OUTPUT_QUIET ERROR_VARIABLE tls_error)
    if(NOT tls_result EQUAL 0)
      message(FATAL_ERROR "could not make the development certificates: ${tls_error}")
    endif()
  endif()
  if(BRISVAL_EXTRA_CA_FILE STREQUAL "")
    set(BRISVAL_EXTRA_CA_FILE ${BRISVAL_DEV_TLS_DIR}/ca.pem CACHE FILEPATH "" FORCE)
  endif()
  message(STATUS "Development TLS: trusting ${BRISVAL_EXTRA_CA_FILE}")
endif()
