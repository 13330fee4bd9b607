/*
 * Holds the validation patterns as RE2 sources, compiles them all once on first use, and answers
 * whole-text matches by the index of the enumerator.
 */
#include "core/patterns.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <mutex>

namespace tl {
namespace {

// The order must follow enum Pattern, because MatchesPattern indexes this array by the
// enumerator's value; the array's size of 7 equals the enumerator count.
constexpr std::array<const char*, 7> kSources = {
    "^[A-Za-z0-9._:-]{1,128}$",
    "^[1-9][0-9]*[mh]$",
    "^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$",
    "^[A-Za-z0-9_][A-Za-z0-9_-]{0,63}$",
    "^[A-Za-z0-9_-]{1,32}$",
    "^[A-Za-z0-9_]+$",
    "^[A-Za-z0-9_.][A-Za-z0-9_.-]*$",
};

struct Compiled {
  std::array<std::unique_ptr<RE2>, kSources.size()> re;
  Status status = Ok();
};

const Compiled& Get() {
  static const Compiled c = [] {
    Compiled out;
    for (size_t i = 0; i < kSources.size(); ++i) {
      out.re[i] = std::make_unique<RE2>(kSources[i], RE2::Quiet);
      if (!out.re[i]->ok()) {
        // Every pattern is still compiled after a failure, but only the last failing pattern's
        // message is kept.
        out.status = Fail("compile pattern " + std::string(kSources[i]) + ": " + out.re[i]->error());
      }
    }
    return out;
  }();
  return c;
}

}  // namespace

Status InitPatterns() { return Get().status; }

bool MatchesPattern(Pattern p, std::string_view text) {
  const auto& re = Get().re[static_cast<size_t>(p)];
  // A pattern that failed to compile matches no text at all.
  return re && re->ok() && RE2::FullMatch(text, *re);
}

}  // namespace tl
