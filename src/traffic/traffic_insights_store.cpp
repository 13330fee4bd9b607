#include "traffic/traffic_insights_store.h"

#include <algorithm>
#include <cerrno>
#include <queue>
#include <tuple>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "json/record.h"

namespace tl::traffic {
namespace {

constexpr std::string_view kInvalidFile = "invalid traffic insights file";
constexpr std::string_view kBudgetExceeded = "traffic insights storage budget exceeded";

int64_t EncodedLength(const json::Value& v) {
  Result<std::string> s = json::Encode(v);
  return s ? static_cast<int64_t>(s->size()) : 0;
}

int64_t EncodedLength(const TrafficInsightsDocument& doc) {
  Result<std::string> s = EncodeTrafficInsightsDocument(doc);
  return s ? static_cast<int64_t>(s->size()) : 0;
}

bool HasBuckets(const TrafficBucketSeries& series) {
  return std::any_of(series.begin(), series.end(), [](const auto& e) { return !e.second.empty(); });
}

// The series the next removal takes from: hourly until it is empty, then
// daily, then monthly; null when no bucket is left.
TrafficBucketSeries* SeriesToTrim(TrafficInsightsDocument& doc) {
  for (TrafficBucketSeries* s : {&doc.hourly, &doc.daily, &doc.monthly})
    if (HasBuckets(*s)) return s;
  return nullptr;
}

// One series, trimmed from the front while over the budget. `length` is the
// whole document's encoded length, kept current: a removed bucket takes its
// own text and one comma; a device whose list empties takes its whole
// "key":[...] member and, when it was not the object's only member, one
// comma. Returns false once the length fits.
bool TrimSeries(TrafficBucketSeries& series, int64_t& length, int64_t budget) {
  using Head = std::tuple<std::string_view, std::string_view>;  // first start, device key
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  std::map<std::string_view, size_t> removed;  // device -> buckets taken from its front
  for (const auto& [key, list] : series)
    if (!list.empty()) heads.emplace(list.front().start, key);
  size_t members = series.size();
  while (length > budget && !heads.empty()) {
    auto [start, key] = heads.top();
    heads.pop();
    auto it = series.find(std::string(key));
    const std::vector<TrafficInsightBucket>& list = it->second;
    size_t& taken = removed[key];
    const TrafficInsightBucket& bucket = list[taken];
    int64_t bucket_len = EncodedLength(json::ToValue(bucket));
    ++taken;
    if (taken < list.size()) {
      length -= bucket_len + 1;
      heads.emplace(list[taken].start, key);
    } else {
      // "key":[bucket]
      int64_t member = EncodedLength(json::Value(it->first)) + 1 + 2 + bucket_len;
      length -= member + (members > 1 ? 1 : 0);
      --members;
    }
  }
  for (const auto& [key, taken] : removed) {
    auto it = series.find(std::string(key));
    if (taken >= it->second.size()) {
      series.erase(it);
    } else {
      it->second.erase(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(taken));
    }
  }
  return length > budget;
}

// The plain rule: one removal, measured by the caller.
bool RemoveOldestBucket(TrafficBucketSeries& series) {
  auto oldest = series.end();
  for (auto it = series.begin(); it != series.end(); ++it) {
    if (it->second.empty()) continue;
    if (oldest == series.end() || it->second.front().start < oldest->second.front().start) oldest = it;
  }
  if (oldest == series.end()) return false;
  oldest->second.erase(oldest->second.begin());
  if (oldest->second.empty()) series.erase(oldest);
  return true;
}

}  // namespace

Result<std::string> EncodeTrafficInsightsDocument(const TrafficInsightsDocument& doc) {
  return json::Encode(json::ToValue(doc));
}

Result<LoadedTrafficInsights> TrafficInsightsFileStore::Load() const {
  Result<std::string> data = ReadFile(path_);
  if (!data) {
    if (HasErrno(data.error(), ENOENT)) return LoadedTrafficInsights{};
    return Fail(std::move(data.error()));
  }
  LoadedTrafficInsights out;
  if (!json::Decode(*data, out.document) || out.document.schema_version != 1) return Fail(std::string(kInvalidFile));
  out.size = static_cast<int64_t>(data->size());
  return out;
}

Result<int64_t> TrafficInsightsFileStore::Save(TrafficInsightsDocument& doc) const {
  PruneTrafficDocumentToBudget(doc, kTrafficInsightsBudget);
  Result<std::string> bytes = EncodeTrafficInsightsDocument(doc);
  if (!bytes) return Fail(bytes.error());
  if (static_cast<int64_t>(bytes->size()) > kTrafficInsightsBudget) return Fail(std::string(kBudgetExceeded));
  if (Status s = persist_(path_, *bytes); !s) return Fail(s.error());
  return static_cast<int64_t>(bytes->size());
}

void PruneTrafficDocumentToBudget(TrafficInsightsDocument& doc, int64_t budget) {
  int64_t length = EncodedLength(doc);
  if (length <= budget) return;
  for (TrafficBucketSeries* s : {&doc.hourly, &doc.daily, &doc.monthly}) {
    if (!TrimSeries(*s, length, budget)) return;
  }
}

void PruneTrafficDocumentToBudgetByEncoding(TrafficInsightsDocument& doc, int64_t budget) {
  while (EncodedLength(doc) > budget) {
    TrafficBucketSeries* s = SeriesToTrim(doc);
    if (s == nullptr || !RemoveOldestBucket(*s)) return;
  }
}

std::optional<std::vector<TrafficInsightBucket>> SortedTrafficBuckets(std::vector<TrafficInsightBucket> list) {
  if (list.empty()) return std::nullopt;
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return list;
}

}  // namespace tl::traffic
