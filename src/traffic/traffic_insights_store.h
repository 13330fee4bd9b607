// The traffic insights file: the whole document read once and written back
// whole through the atomic writer, held to kTrafficInsightsBudget bytes by
// dropping the oldest history buckets first (every hourly bucket before any
// daily one, every daily one before any monthly one). Baselines, quotas and
// enforcement state are never dropped.
//
// The store has no lock and no state besides its path and writer: every
// caller holds the insights module's mutex while it loads or saves. It never
// overwrites a file it could not read or decode; that error comes back on
// every Load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/error.h"
#include "traffic/insights_records.h"

namespace tl::traffic {

inline constexpr const char* kTrafficInsightsFile = "/etc/tessalune/traffic-insights.json";

struct LoadedTrafficInsights {
  TrafficInsightsDocument document;
  int64_t size = 0;  // the file's length; 0 when it did not exist
};

class TrafficInsightsFileStore {
 public:
  explicit TrafficInsightsFileStore(std::string path = kTrafficInsightsFile, PersistFn persist = WriteFileAtomic)
      : path_(std::move(path)), persist_(std::move(persist)) {}

  // A missing file gives a new document (schema 1, every object empty) and
  // size 0. Other read errors come back unchanged; text that does not decode
  // as the document, or "schemaVersion" other than 1, gives "invalid traffic
  // insights file".
  Result<LoadedTrafficInsights> Load() const;
  // Trims doc to the budget in place (removed buckets stay removed, whatever
  // follows), encodes it, refuses more than the budget with "traffic
  // insights storage budget exceeded" (nothing written), writes it and
  // returns the bytes written.
  Result<int64_t> Save(TrafficInsightsDocument& doc) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  PersistFn persist_;
};

// The compact file bytes of doc.
Result<std::string> EncodeTrafficInsightsDocument(const TrafficInsightsDocument& doc);

// Removes buckets one at a time, the oldest first (the device whose first
// bucket has the smallest "start" text; among equal texts the smaller device
// key), hourly, then daily, then monthly, until the encoding is at most
// budget bytes or no bucket is left. Measures with a running length instead
// of encoding the document again after each removal.
void PruneTrafficDocumentToBudget(TrafficInsightsDocument& doc, int64_t budget);
// The same removals measured by encoding the whole document after each one:
// the plain reading of the rule, kept as the reference the fast form is
// checked and measured against.
void PruneTrafficDocumentToBudgetByEncoding(TrafficInsightsDocument& doc, int64_t budget);

// A new list with the same buckets sorted by "start" text; an empty input
// gives no list (written as null in replies).
std::optional<std::vector<TrafficInsightBucket>> SortedTrafficBuckets(std::vector<TrafficInsightBucket> list);

}  // namespace tl::traffic
