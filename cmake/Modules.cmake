# One static library per source folder: every .cpp in the folder (not below it)
# belongs to it, so adding a file needs no CMake edit.
#   tl_module(NAME <target> DIR <dir> [DEPS <targets...>])
function(tl_module)
  cmake_parse_arguments(M "" "NAME;DIR" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  if(_srcs)
    add_library(${M_NAME} STATIC ${_srcs})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# Test code compiles without optimisation in Debug builds: most of a test
# program's compile time goes to generating code for its assertions and
# fixtures, which -O1 (scripts/test) makes a third slower, while the libraries
# under test keep the build's own level.
function(tl_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
endfunction()

# One GoogleTest program per test folder: every .cpp in it.
#   tl_test(NAME <target> DIR <dir> DEPS <targets...>)
function(tl_test)
  cmake_parse_arguments(T "" "NAME;DIR" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${T_NAME} ${_srcs})
  tl_test_code_options(${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # OpenSSL's TLS library for tests/common/tls_server.h.
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} OpenSSL::SSL GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 900)
endfunction()
