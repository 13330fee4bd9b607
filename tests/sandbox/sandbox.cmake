# The simulated router: stand-ins for the router's tools (put first on PATH at
# /sim/bin inside the sandbox), the launcher and the client library that tests
# use to drive it. See README.md in this folder.
set(TL_SANDBOX_BIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/bin)
set(TL_SANDBOX_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)

# The stand-ins and the launcher run many times in every test (one process per
# uci or ubus call). A sanitizer's start-up costs about 0.1-0.2 s per process
# here, which would dominate the end-to-end tests, so these programs, and the
# copies of the libraries they use, are built without sanitizers.
function(tl_sandbox_unsanitize TARGET)
  foreach(_prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(_v ${TARGET} ${_prop})
    if(_v)
      list(FILTER _v EXCLUDE REGEX "sanitize")
      set_target_properties(${TARGET} PROPERTIES ${_prop} "${_v}")
    endif()
  endforeach()
endfunction()

# <LIB>_plain: the project library LIB (and the project libraries it needs)
# compiled again without sanitizers.
function(tl_sandbox_plain_lib LIB)
  if(TARGET ${LIB}_plain)
    return()
  endif()
  get_target_property(_deps ${LIB} INTERFACE_LINK_LIBRARIES)
  set(_mapped "")
  foreach(_d ${_deps})
    if(TARGET ${_d} AND _d MATCHES "^tl_")
      tl_sandbox_plain_lib(${_d})
      list(APPEND _mapped ${_d}_plain)
    elseif(_d)
      list(APPEND _mapped ${_d})
    endif()
  endforeach()
  get_target_property(_type ${LIB} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    add_library(${LIB}_plain INTERFACE)
    target_include_directories(${LIB}_plain INTERFACE $<TARGET_PROPERTY:${LIB},INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${LIB}_plain INTERFACE ${_mapped})
    return()
  endif()
  get_target_property(_srcs ${LIB} SOURCES)
  add_library(${LIB}_plain STATIC ${_srcs})
  target_include_directories(${LIB}_plain PUBLIC $<TARGET_PROPERTY:${LIB},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${LIB}_plain PUBLIC ${_mapped})
  tl_sandbox_unsanitize(${LIB}_plain)
endfunction()
tl_sandbox_plain_lib(tl_core)
tl_sandbox_plain_lib(tl_uci)

# Shared by the programs of the simulated router.
file(GLOB _sb_common CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common/*.cpp)
add_library(tl_sandbox_common STATIC ${_sb_common})
target_include_directories(tl_sandbox_common PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tl_sandbox_common PUBLIC tl_core_plain nlohmann_json::nlohmann_json)
tl_sandbox_unsanitize(tl_sandbox_common)

# Stand-ins, one program each, all in bin/ so the launcher can mount that one
# folder.
set(TL_SANDBOX_STANDINS "")
function(tl_standin NAME)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/standins/)
  add_executable(${NAME} ${ARGN})
  target_link_libraries(${NAME} PRIVATE tl_sandbox_common)
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TL_SANDBOX_BIN_DIR})
  tl_sandbox_unsanitize(${NAME})
  set(TL_SANDBOX_STANDINS ${TL_SANDBOX_STANDINS} ${NAME} PARENT_SCOPE)
endfunction()
tl_standin(ubus ubus.cpp)
tl_standin(sim-record sim_record.cpp)
tl_standin(uci uci.cpp uci_staging.cpp uci_words.cpp)
target_link_libraries(uci PRIVATE tl_uci_plain)
tl_standin(udevadm udevadm.cpp)
tl_standin(block block.cpp)
tl_standin(lsblk lsblk.cpp)
# The loopback peers: the rate-limit daemons' HTTP APIs.
tl_standin(sim-netpolicy sim_netpolicy.cpp sim_peer.cpp)
tl_standin(sim-bandix sim_bandix.cpp sim_peer.cpp)

# Tools that only need to be recorded answer through sim-record under their
# own names. "service" shadows Debian's own (ifup and ifdown, the router's
# interface tools, shadow ifupdown's); reboot and poweroff must never
# reach the real ones. smartctl (no disk here speaks SMART) answers per
# argument key ("--scan", "-H -A -i -n standby -f brief _dev_sda", "-t" ...);
# logread stands for the router's syslog reader.
set(TL_SANDBOX_RECORDED reboot poweroff halt shutdown firstboot wifi service reload_config ota ifup ifdown smartctl logread)
foreach(_tool ${TL_SANDBOX_RECORDED})
  add_custom_command(TARGET sim-record POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink sim-record ${TL_SANDBOX_BIN_DIR}/${_tool}
    VERBATIM)
endforeach()

# The LAN DHCP probe is busybox's applet through a link named "udhcpc" (the
# process is named so); `ip` is the real one, its calls recorded only while
# /sim/rec/ip.on exists.
find_program(TL_BUSYBOX busybox REQUIRED)
# mdadm (this kernel has no md driver) is a script over sim-record that also
# makes a new array's node and keeps the RAID status table (see its header).
add_custom_command(OUTPUT ${TL_SANDBOX_BIN_DIR}/udhcpc ${TL_SANDBOX_BIN_DIR}/ip ${TL_SANDBOX_BIN_DIR}/mdadm
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${TL_BUSYBOX} ${TL_SANDBOX_BIN_DIR}/udhcpc
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/standins/ip ${TL_SANDBOX_BIN_DIR}/ip
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/standins/mdadm ${TL_SANDBOX_BIN_DIR}/mdadm
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/standins/ip ${CMAKE_CURRENT_SOURCE_DIR}/standins/mdadm
  VERBATIM)
add_custom_target(sim-tools DEPENDS ${TL_SANDBOX_BIN_DIR}/udhcpc ${TL_SANDBOX_BIN_DIR}/ip ${TL_SANDBOX_BIN_DIR}/mdadm)

file(GLOB _sb_launcher CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/launcher/*.cpp)
add_executable(tl-sandbox ${_sb_launcher})
target_link_libraries(tl-sandbox PRIVATE tl_sandbox_common)
target_compile_definitions(tl-sandbox PRIVATE
  TL_SANDBOX_KEEP_DIRS="${PROJECT_SOURCE_DIR}:${PROJECT_BINARY_DIR}"
  TL_SANDBOX_BIN_DIR="${TL_SANDBOX_BIN_DIR}" TL_SANDBOX_FIXTURES="${TL_SANDBOX_FIXTURES}")
tl_sandbox_unsanitize(tl-sandbox)
add_dependencies(tl-sandbox ${TL_SANDBOX_STANDINS} sim-tools)

# The test side: linked into test programs, so built like them and on the
# same (sanitized) libraries.
file(GLOB _sb_client CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/client/*.cpp)
add_library(tl_sandbox_client STATIC ${_sb_client} ${CMAKE_CURRENT_SOURCE_DIR}/common/io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/common/disks.cpp)
target_include_directories(tl_sandbox_client PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tl_sandbox_client PUBLIC tl_ports tl_exec tl_core nlohmann_json::nlohmann_json)
target_compile_definitions(tl_sandbox_client PUBLIC
  TL_SANDBOX_LAUNCHER="$<TARGET_FILE:tl-sandbox>" TL_SANDBOX_BIN_DIR="${TL_SANDBOX_BIN_DIR}"
  TL_SANDBOX_FIXTURES="${TL_SANDBOX_FIXTURES}")
add_dependencies(tl_sandbox_client tl-sandbox)
# ServedRouter starts the program under test.
if(TARGET tessalune)
  target_compile_definitions(tl_sandbox_client PRIVATE TL_SERVED_BINARY="$<TARGET_FILE:tessalune>")
  add_dependencies(tl_sandbox_client tessalune)
endif()

# The sandbox's own tests, the end-to-end tests and the load and memory benchmarks drive
# it through the client.
foreach(_t unit_sandbox unit_storage unit_ratelimit unit_network unit_gateway unit_devicepolicy ${TL_E2E_TARGETS} bench_http_load bench_lan_memory)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE tl_sandbox_client)
  endif()
endforeach()
