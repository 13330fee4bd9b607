/*
 * Encodes JSON replies once per snapshot and variant and hands the same shared text to later calls
 * for that pair. Entries hold only a weak pointer to their snapshot, compared by owner, so the
 * cache never keeps a snapshot alive. Encoding a new snapshot drops the entries of any other, and
 * at most max_ entries are kept, oldest first out.
 */
#include "httpapi/snapshot_reply.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tl::httpapi {
namespace {

bool SameOwner(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
  // An entry's weak pointer keeps the control block of its snapshot, so a
  // new snapshot can never share it even after the old one was freed.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

JSONText EncodeReplyText(const json::Value& v) {
  Result<std::string> text = json::Encode(v);
  // An encoding failure yields an empty text; success gets a trailing newline.
  if (!text) return std::make_shared<const std::string>();
  text->push_back('\n');
  return std::make_shared<const std::string>(std::move(*text));
}

SnapshotReplyCache::SnapshotReplyCache(size_t variants) : max_(std::max<size_t>(1, variants)) {}

JSONText SnapshotReplyCache::Text(const std::shared_ptr<const void>& snapshot, std::string_view variant,
                                  const std::function<json::Value()>& build) {
  if (!snapshot) {
    // A null snapshot answers "null\n" without locking, building or counting an encode.
    static const JSONText kNull = std::make_shared<const std::string>("null\n");
    return kNull;
  }
  std::lock_guard lk(mu_);
  for (const Entry& e : entries_) {
    if (e.variant == variant && SameOwner(e.snapshot, snapshot)) return e.text;
  }
  JSONText text = EncodeReplyText(build());
  ++encodes_;
  std::erase_if(entries_, [&](const Entry& e) { return !SameOwner(e.snapshot, snapshot); });
  // With variants 3 and three entries already held for this snapshot, the oldest is erased before
  // the fourth is appended.
  if (entries_.size() >= max_) entries_.erase(entries_.begin());
  entries_.push_back(Entry{snapshot, std::string(variant), text});
  return text;
}

size_t SnapshotReplyCache::encodes() const {
  std::lock_guard lk(mu_);
  return encodes_;
}

}  // namespace tl::httpapi
