# The simulated router: stand-ins for the router's tools (put first on PATH at
# /sim/bin inside the sandbox), the launcher and the client library that tests
# use to drive it. See README.md in this folder.
set(TL_SANDBOX_BIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/bin)
set(TL_SANDBOX_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)

file(GLOB _sb_common CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common/*.cpp)
add_library(tl_sandbox_common STATIC ${_sb_common})
target_include_directories(tl_sandbox_common PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tl_sandbox_common PUBLIC tl_core nlohmann_json::nlohmann_json)

# Stand-ins, one program each, all in bin/ so the launcher can mount that one
# folder.
function(tl_standin NAME SRC)
  add_executable(${NAME} ${CMAKE_CURRENT_SOURCE_DIR}/standins/${SRC} ${ARGN})
  target_link_libraries(${NAME} PRIVATE tl_sandbox_common)
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TL_SANDBOX_BIN_DIR})
  list(APPEND TL_SANDBOX_STANDINS ${NAME})
  set(TL_SANDBOX_STANDINS ${TL_SANDBOX_STANDINS} PARENT_SCOPE)
endfunction()
set(TL_SANDBOX_STANDINS "")
tl_standin(ubus ubus.cpp)
tl_standin(sim-record sim_record.cpp)

# Tools that only need to be recorded answer through sim-record under their
# own names. "service" shadows Debian's own; reboot and poweroff must never
# reach the real ones.
set(TL_SANDBOX_RECORDED reboot poweroff halt shutdown firstboot wifi service reload_config ota)
foreach(_tool ${TL_SANDBOX_RECORDED})
  add_custom_command(TARGET sim-record POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink sim-record ${TL_SANDBOX_BIN_DIR}/${_tool}
    VERBATIM)
endforeach()

file(GLOB _sb_launcher CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/launcher/*.cpp)
add_executable(tl-sandbox ${_sb_launcher})
target_link_libraries(tl-sandbox PRIVATE tl_sandbox_common)
target_compile_definitions(tl-sandbox PRIVATE
  TL_SANDBOX_BIN_DIR="${TL_SANDBOX_BIN_DIR}" TL_SANDBOX_FIXTURES="${TL_SANDBOX_FIXTURES}")
add_dependencies(tl-sandbox ${TL_SANDBOX_STANDINS})

file(GLOB _sb_client CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/client/*.cpp)
add_library(tl_sandbox_client STATIC ${_sb_client})
target_link_libraries(tl_sandbox_client PUBLIC tl_sandbox_common)
target_compile_definitions(tl_sandbox_client PUBLIC
  TL_SANDBOX_LAUNCHER="$<TARGET_FILE:tl-sandbox>" TL_SANDBOX_BIN_DIR="${TL_SANDBOX_BIN_DIR}"
  TL_SANDBOX_FIXTURES="${TL_SANDBOX_FIXTURES}")
add_dependencies(tl_sandbox_client tl-sandbox)

# The sandbox's own tests and the end-to-end tests drive it through the client.
foreach(_t unit_sandbox e2e)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE tl_sandbox_client)
  endif()
endforeach()
