# Precompiled headers, off by default. A translation unit here expands to
# 100-190k lines, of which ours are 1-3%: the standard library and nlohmann's
# JSON are most of the rest (gtest in the tests). With TL_PCH each is parsed
# once per kind of target below and loaded by every other target compiled with
# the same flags:
#   lib    the libraries, the program, benchmarks and fuzz targets (built by tl_core)
#   test   the test programs (built by tl_test_pch, tests/CMakeLists.txt)
#   plain  the simulated router's programs, built without sanitizers
#          (built by tl_core_plain, tests/sandbox)
# Measured with g++ 12 in the sanitizer build, it does not pay: the header
# (123 MB) saves most of a unit's parsing, but g++ redoes the template
# instantiations the header left pending at the end of every unit that loads
# it (3-6 s of CPU even for an empty one), so small units got slower and the
# sampled units together took 99% of their CPU time without it, before the
# header's own build (bench/README.md). Kept as a switch to measure again with
# another compiler.
# A target that adds or removes compile flags must not share another kind's
# header: g++ then ignores it quietly and parses every header again.
# Boost is left out: only the HTTP server and the namespace link's client
# include it, and a header of its own would cost as much as it saves.
option(TL_PCH "Precompile the standard library, JSON and test framework headers" OFF)
# clang (scripts/fuzz) takes the forced <utility> below as it is.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TL_PCH OFF)
endif()

# <utility> first: Boost 1.74's Asio needs it before itself in C++23 mode,
# which the forced "-include utility" gives targets without a precompiled
# header.
set(TL_PCH_LIB_HEADERS
  <utility> <algorithm> <array> <atomic> <cerrno> <charconv> <chrono> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <limits>
  <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread> <tuple>
  <unordered_map> <vector> <nlohmann/json.hpp>)
set(TL_PCH_TEST_HEADERS ${TL_PCH_LIB_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# The kind's producer target, which must exist (or be this target) first.
set(TL_PCH_PRODUCER_lib tl_core)
set(TL_PCH_PRODUCER_test tl_test_pch)
set(TL_PCH_PRODUCER_plain tl_core_plain)

#   tl_precompile(<target> <lib|test|plain>)
function(tl_precompile TGT KIND)
  if(NOT TL_PCH)
    return()
  endif()
  # A precompiled header is only taken before the first line of code; the
  # forced <utility> would come first, so it goes (the header starts with it).
  get_target_property(_opts ${TGT} COMPILE_OPTIONS)
  if(_opts)
    list(FIND _opts "-include" _i)
    if(_i GREATER_EQUAL 0)
      math(EXPR _next "${_i} + 1")
      list(GET _opts ${_next} _what)
      if(_what STREQUAL "utility")
        list(REMOVE_AT _opts ${_i} ${_next})
        set_target_properties(${TGT} PROPERTIES COMPILE_OPTIONS "${_opts}")
      endif()
    endif()
  endif()
  set(_producer ${TL_PCH_PRODUCER_${KIND}})
  if(TGT STREQUAL _producer)
    if(KIND STREQUAL "test")
      target_precompile_headers(${TGT} PRIVATE ${TL_PCH_TEST_HEADERS})
    else()
      target_precompile_headers(${TGT} PRIVATE ${TL_PCH_LIB_HEADERS})
    endif()
  else()
    target_precompile_headers(${TGT} REUSE_FROM ${_producer})
  endif()
endfunction()
