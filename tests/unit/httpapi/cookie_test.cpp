/*
 * Tests that RequestCookie finds the first cookie whose name exactly matches, across all Cookie
 * header fields in order and within each field. It returns nullopt when no pair qualifies.
 */
#include "httpapi/cookie.h"

#include <gtest/gtest.h>

namespace tl::httpapi {
namespace {

// Each string becomes its own Cookie header field, so a case with several strings tests the order
// across fields rather than within one.
Request WithCookies(std::initializer_list<const char*> lines) {
  Request r;
  for (const char* l : lines) r.header.Add("Cookie", l);
  return r;
}

TEST(RequestCookie, FirstOfThatNameAcrossFields) {
  struct Case {
    std::initializer_list<const char*> lines;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {{"a=1; sysauth=abc; b=2"}, "sysauth", "abc"},
      {{"sysauth=one", "sysauth=two"}, "sysauth", "one"},
      {{"sysauth=first;sysauth=second"}, "sysauth", "first"},
      {{"sysauth="}, "sysauth", ""},
      {{"  sysauth = x"}, "sysauth", std::nullopt},  // "sysauth " is not a token
      {{"sysauth=\"quoted\""}, "sysauth", "quoted"},
      {{"sysauth=bad\\value; sysauth=good"}, "sysauth", "good"},
      {{"sysauth"}, "sysauth", std::nullopt},
      {{"SYSAUTH=x"}, "sysauth", std::nullopt},
      {{"sysauth_https=x"}, "sysauth", std::nullopt},
      {{}, "sysauth", std::nullopt},
  };
  // The failure message names the case by its first line, or "(none)" for the case with no Cookie
  // fields at all.
  for (const auto& c : cases) {
    Request r = WithCookies(c.lines);
    EXPECT_EQ(RequestCookie(r, c.name), c.want) << (c.lines.size() ? *c.lines.begin() : "(none)");
  }
  // Only fields named Cookie are read, so the same pair under another header name finds nothing.
  Request other;
  other.header.Add("X-Cookie", "sysauth=x");
  EXPECT_EQ(RequestCookie(other, "sysauth"), std::nullopt);
}

}  // namespace
}  // namespace tl::httpapi
