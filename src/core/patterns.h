// The shared validation patterns, compiled once at start-up. They sit in core
// so that the areas and the libraries below them match with the same
// compiled set.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tl {

enum class Pattern {
  kDraftToken,    // capability action "draftToken"
  kLeaseTime,     // DHCP lease times such as "30m" or "12h"
  kHostName,      // host names
  kIdentifier,    // group, schedule and DHCP tag ids
  kInterfaceName, // interface names asked of the router context
  kUciSectionName, // a UCI section name given by a request: letters, digits, "_"
  kKernelLinkName, // a kernel network device name: may hold "-" and ".", never first "-"
};

// Compiles every pattern; a pattern that does not compile is a start-up
// failure. Safe to call more than once.
Status InitPatterns();

// Whole-text match ("$" is the end of the text, so a trailing line feed fails).
// InitPatterns must have succeeded.
bool MatchesPattern(Pattern p, std::string_view text);

}  // namespace tl
