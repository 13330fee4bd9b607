// Replies made from immutable snapshots (the device inventory, and later the
// other cached views): the handler and its operation run on every request,
// with all their effects, but the snapshot is encoded once and its bytes
// served to every request that gets the same snapshot.
//
//   auto cache = std::make_shared<httpapi::SnapshotReplyCache>();
//   httpapi::GetJSONText(router, path, [backend, cache](const Context& ctx, httpapi::Request&) {
//     auto list = backend->List(ctx);  // shared_ptr<const Reply>, never changed once made
//     if (!list) return httpapi::JSONTextResult(Fail(list.error()));
//     return httpapi::JSONTextResult(cache->Text(*list, "", [&] { return json::ToValue(**list); }));
//   });
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tl::httpapi {

// A reply body as RespondJSON writes it (the encoded value and a line feed),
// shared by the requests it answers.
using JSONText = std::shared_ptr<const std::string>;

// Encoded bytes of a snapshot. Entries are keyed by the snapshot object
// (never by its address alone: a later snapshot at a freed one's address is a
// different key) and by `variant`, which must name every request input that
// shapes the reply (a query option, say; "" when nothing does). Encoding runs
// under the cache's lock, so a burst that meets a new snapshot encodes it
// once.
class SnapshotReplyCache {
 public:
  // At most `variants` encodings are kept, all of the newest snapshot asked
  // for: a new snapshot drops the older ones' bytes.
  explicit SnapshotReplyCache(size_t variants = 4);

  // The text of `snapshot` under `variant`, built by `build` and encoded on
  // the first call. A null snapshot is "null". A value the encoder refuses
  // gives an empty text (RespondJSON's empty body).
  JSONText Text(const std::shared_ptr<const void>& snapshot, std::string_view variant,
                const std::function<json::Value()>& build);

  // Encodings made so far (tests and benchmarks read it).
  size_t encodes() const;

 private:
  struct Entry {
    std::weak_ptr<const void> snapshot;
    std::string variant;
    JSONText text;
  };
  const size_t max_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  size_t encodes_ = 0;
};

// RespondJSON's bytes from ready text: the line feed is already in it.
JSONText EncodeReplyText(const json::Value& v);

}  // namespace tl::httpapi
