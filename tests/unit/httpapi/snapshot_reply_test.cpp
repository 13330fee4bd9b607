/*
 * Checks SnapshotReplyCache, which encodes a snapshot's JSON reply to text once per snapshot
 * object and variant string and then serves the stored text; encodes() counts the encodings.
 */
#include "httpapi/snapshot_reply.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tl::httpapi {
namespace {

TEST(SnapshotReplyCache, KeyedBySnapshotObjectAndVariant) {
  SnapshotReplyCache cache;
  int builds = 0;
  // Returns the cached text; the builder runs only on a miss, so builds counts misses.
  auto text = [&](const std::shared_ptr<const int>& snap, std::string_view variant) {
    return *cache.Text(snap, variant, [&] {
      ++builds;
      return json::Value{{"n", *snap}, {"v", std::string(variant)}};
    });
  };
  auto a = std::make_shared<const int>(1);
  EXPECT_EQ(text(a, ""), "{\"n\":1,\"v\":\"\"}\n");
  EXPECT_EQ(text(a, ""), "{\"n\":1,\"v\":\"\"}\n");
  EXPECT_EQ(text(a, "q"), "{\"n\":1,\"v\":\"q\"}\n");
  EXPECT_EQ(text(a, ""), "{\"n\":1,\"v\":\"\"}\n");
  // Two builds: one each for variants "" and "q" of the same snapshot; the repeats are hits.
  EXPECT_EQ(builds, 2);

  // Snapshots freed and made again, possibly at the same address, are new
  // keys every time.
  for (int i = 2; i < 6; ++i) {
    // Freeing the old snapshot before making the next lets the allocator reuse its address; each
    // of the four still misses, so builds goes from 2 to 6.
    a.reset();
    a = std::make_shared<const int>(i);
    EXPECT_EQ(text(a, ""), "{\"n\":" + std::to_string(i) + ",\"v\":\"\"}\n");
  }
  EXPECT_EQ(builds, 6);
  EXPECT_EQ(cache.encodes(), 6u);
}

TEST(SnapshotReplyCache, UnencodableValueGivesAnEmptyBody) {
  SnapshotReplyCache cache;
  auto snap = std::make_shared<const int>(0);
  // NaN has no JSON form, so the text is empty; a null snapshot still encodes, with the trailing
  // newline.
  EXPECT_EQ(*cache.Text(snap, "", [] { return json::Value(std::nan("")); }), "");
  EXPECT_EQ(*cache.Text(nullptr, "", [] { return json::Value(1); }), "null\n");
}

}  // namespace
}  // namespace tl::httpapi
