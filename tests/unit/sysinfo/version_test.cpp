/*
 * Checks how the version service builds its reply from a decoded board. The firmware comes from
 * the release description, kernel and model come from the board, and the version string given to
 * the service appears as "tessalune". With target "x86/64", the placeholder model "Default string
 * Default string" becomes "x86 Generic"; on other targets, or with no release, the model stays,
 * and with no release the firmware is left out. A fake store decodes the reply text, so decode
 * errors reach the service.
 */
#include "sysinfo/version.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/record.h"

namespace tl::sysinfo {
namespace {

// Decodes a "system board" reply as the default store does.
class FakeVersionStore : public VersionStore {
 public:
  std::string reply;
  Result<Board> ReadBoard(const Context&) override {
    Board b;
    // A decode failure becomes the store's error, so a bad reply makes Get fail.
    if (Status s = json::Decode(reply, b); !s) return Fail(s.error());
    return b;
  }
};

TEST(Version, BoardToReply) {
  struct Case {
    const char* name;
    const char* board;
    const char* reply;
  } cases[] = {
      {"generic x86 board",
       R"({"kernel":"6.6.73","model":"Default string Default string","board_name":"x",)"
       R"("release":{"target":"x86/64","description":"Kelvaro 24.10.0","version":"24.10.0"}})",
       R"({"firmwareVersion":"Kelvaro 24.10.0","kernelVersion":"6.6.73","model":"x86 Generic","tessalune":"0.15.0-t"})"},
      {"the placeholder on another target stays",
       R"({"kernel":"6.6","model":"Default string Default string","release":{"target":"mediatek/filogic","description":"K"}})",
       R"({"firmwareVersion":"K","kernelVersion":"6.6","model":"Default string Default string","tessalune":"0.15.0-t"})"},
      {"a real model on x86 stays",
       R"({"kernel":"6.6","model":"Acme Box","release":{"target":"x86/64","description":"K"}})",
       R"({"firmwareVersion":"K","kernelVersion":"6.6","model":"Acme Box","tessalune":"0.15.0-t"})"},
      {"no release: no firmware, no quirk",
       R"({"kernel":"6.6","model":"Default string Default string"})",
       R"({"kernelVersion":"6.6","model":"Default string Default string","tessalune":"0.15.0-t"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVersionStore store;
    store.reply = c.board;
    auto r = VersionService(store, "0.15.0-t").Get(Context::Background());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(json::Encode(json::Value(*r)).value(), c.reply);
  }
}

TEST(Version, UndecodableBoardFails) {
  FakeVersionStore store;
  // A number where kernel should be a string fails to decode, and so does empty text.
  store.reply = R"({"kernel":6})";
  EXPECT_FALSE(VersionService(store, "v").Get(Context::Background()).has_value());
  store.reply = "";
  EXPECT_FALSE(VersionService(store, "v").Get(Context::Background()).has_value());
}

}  // namespace
}  // namespace tl::sysinfo
