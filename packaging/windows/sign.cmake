# Signs a Windows file in place with Authenticode (osslsigncode), SHA-256, with the maker's
# certificate and key in a PKCS#12 file whose password is in a file of its own.
# cmake -DOSSLSIGNCODE=<program> -DPKCS12=<.p12> -DPASSWORD_FILE=<file> [-DTIMESTAMP_URL=<url>]
#       -DFILE=<file> -P sign.cmake
set(args sign -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE} -h sha256 -n "Kivu Updata")
if(TIMESTAMP_URL)
  list(APPEND args -ts ${TIMESTAMP_URL})
endif()
# osslsigncode writes a new file: the signed one replaces the original only when it is whole.
file(REMOVE "${FILE}.signed")
execute_process(COMMAND ${OSSLSIGNCODE} ${args} -in ${FILE} -out ${FILE}.signed
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE "${FILE}.signed")
  message(FATAL_ERROR "signing ${FILE} failed: ${output}")
endif()
file(RENAME "${FILE}.signed" "${FILE}")
