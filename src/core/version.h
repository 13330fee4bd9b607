// The program's version and what the build fixed about its source. One place,
// so the command line and the system routes report the same string.
#pragma once

#include <string_view>

namespace tl {

// "0.15.0-test20260928"
std::string_view Version();
// 40 lower-case hexadecimal digits of the source revision (zeros without git).
std::string_view Revision();
// ".YYYYMMDD.HHMMSS"
std::string_view BuildStamp();

}  // namespace tl
