// The URL whose fetch proves that the router's package feed answers: the
// signature file of the "base" feed of the package manager in use.
#pragma once

#include <string>

#include "core/error.h"

namespace tl::netstatus {

// With apk's feed list present only that list counts: its ".../base/packages.adb"
// line + ".asc" ("apk feed not found" without one). Otherwise opkg's list:
// the URL of its "_base" line + "/Packages.sig" ("opkg feed not found").
// A list that cannot be read fails with the read error. `root` prefixes the
// paths (tests); the router passes "".
Result<std::string> getDistFeedUrlForCheck(const std::string& root = "");

}  // namespace tl::netstatus
