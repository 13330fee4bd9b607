# Version, revision and build stamp, fixed at configure time.
set(TL_VERSION "0.15.0-test20260928")
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE TL_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE _git_rc)
if(NOT _git_rc EQUAL 0 OR NOT TL_REVISION MATCHES "^[0-9a-f]+$")
  set(TL_REVISION "0000000000000000000000000000000000000000")
endif()
string(LENGTH "${TL_REVISION}" _len)
if(NOT _len EQUAL 40)
  set(TL_REVISION "0000000000000000000000000000000000000000")
endif()
# The stamp is the commit time when there is one, so rebuilds of one revision agree
# and ccache keeps hitting; otherwise the configure time.
execute_process(COMMAND git log -1 --format=%cd --date=format-local:.%Y%m%d.%H%M%S
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE TL_BUILD_STAMP
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _git_rc2)
if(NOT _git_rc2 EQUAL 0 OR NOT TL_BUILD_STAMP MATCHES "^\\.[0-9]{8}\\.[0-9]{6}$")
  string(TIMESTAMP TL_BUILD_STAMP ".%Y%m%d.%H%M%S" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/cmd/build_info.h.in ${PROJECT_BINARY_DIR}/generated/build_info.h @ONLY)
