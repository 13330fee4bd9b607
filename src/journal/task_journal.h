// The task transaction journal: every second-generation configuration change
// runs as a task recorded here under an idempotency key the client chose.
// A repeated request with the same key is recognised (replay) instead of
// written again, a key reused for a different change is refused (conflict),
// and tasks a previous run of the process left half-way are marked for
// recovery.
//
//   auto j = journal::NewDefaultTaskTransactionJournal();   // one per process
//   auto begun = j->Begin(ctx, journal::kTaskProfile, req.idempotency_key, payload);
//   (the vocabulary and the usual handling of Begin's outcomes are in
//   journal/staged_apply.h)
//   if (!begun) ...                       // "transaction_unavailable"
//   if (begun->conflict || begun->replay) ...
//   models::TaskTransaction tx = begun->transaction;
//   (void)j->Advance(ctx, &tx, journal::kStageApply, journal::kStatusInProgress, journal::kRecoverRetry);
//   ... change the configuration ...
//   (void)j->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusCommitted, "");
//
// Two forms: the file form keeps one JSON document in a file (the service's
// one shared journal on kTaskJournalFile), the in-memory form keeps it in the
// object and never touches the disk (what a module has until the service
// hands it the shared journal). Both keep at most `limit` records, dropping
// the oldest.
//
// Exactly one file-form object may exist per file: every object runs its own
// recovery pass at its first keyed Begin and would mark the live tasks of
// another object on the same file as interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::journal {

// The service's shared journal file and the most records either form keeps.
inline constexpr const char* kTaskJournalFile = "/etc/tessalune/task-transactions-v1.json";
inline constexpr size_t kTaskJournalLimit = 512;
// Bounds of Begin, in bytes, both inclusive.
inline constexpr size_t kMaxIdempotencyKeyBytes = 128;
inline constexpr size_t kMaxPayloadBytes = 16384;

// Error texts.
inline constexpr const char* kErrInvalidIdempotencyRecord = "invalid idempotency record";
inline constexpr const char* kErrInvalidJournal = "invalid task transaction journal";
inline constexpr const char* kErrRecordMissing = "transaction record missing";

// One stored task. JSON members in this order: "task", "idempotencyKey"
// (always written), "fingerprint" (SHA-256 of the payload, 64 lower-case hex
// digits), "stage", "status", "recoveryAction" (left out when empty),
// "updatedAt" (local RFC 3339 with up to nine fraction digits).
struct TaskTransactionRecord {
  std::string task;
  std::string idempotency_key;
  std::string fingerprint;
  std::string stage;
  std::string status;
  std::string recovery_action;
  std::string updated_at;

  bool operator==(const TaskTransactionRecord&) const = default;
};
void to_json(json::Value& v, const TaskTransactionRecord& r);
Status FromJSON(const json::Value& v, TaskTransactionRecord& r);

// The whole journal: "schemaVersion" (1), "order" (record keys, oldest
// first, in the order Begin created them), "records" (record key -> record,
// written in ascending byte order of the keys). Encoded compact, no trailing
// line feed.
struct TaskTransactionDocument {
  int64_t schema_version = 1;
  std::vector<std::string> order;
  std::map<std::string, TaskTransactionRecord> records;

  bool operator==(const TaskTransactionDocument&) const = default;
};
void to_json(json::Value& v, const TaskTransactionDocument& r);
Status FromJSON(const json::Value& v, TaskTransactionDocument& r);

// The record key: the task name, one zero byte, the idempotency key. The
// zero byte stays in memory too and is written as \u0000 in the file.
std::string TaskRecordKey(std::string_view task, std::string_view idempotency_key);

// The 64 lower-case hex digits of the payload's SHA-256.
std::string TaskFingerprint(std::string_view payload);

// The reply form of a stored record ("replayed" false).
models::TaskTransaction PublicTaskTransaction(const TaskTransactionRecord& r);

// What Begin found. For a key already recorded under the task, transaction
// is the stored state marked replayed, and exactly one of replay (same
// payload) and conflict (another payload) is true. Otherwise the task is new
// (or untracked, without a key): "plan" / "in_progress", both flags false.
struct TaskTransactionBegin {
  models::TaskTransaction transaction;
  bool replay = false;
  bool conflict = false;
};

// What the journal holds under a task and key, as Lookup reports it.
enum class TaskLookup {
  kNone,          // no record (or no key: an untracked task)
  kSamePayload,   // a record whose fingerprint is the payload's: Begin replays
  kOtherPayload,  // a record of another payload: Begin answers conflict
};

struct TaskJournalOptions {
  std::string path = kTaskJournalFile;
  size_t limit = kTaskJournalLimit;
  PersistFn persist = WriteFileAtomic;  // stores the encoded document
  Clock clock;  // times are written in the local zone
};

class TaskTransactionJournal {
 public:
  // The file form over opts.path. Nothing is read until the first keyed
  // Begin or Advance.
  static std::shared_ptr<TaskTransactionJournal> NewFile(TaskJournalOptions opts);
  // The in-memory form: kTaskJournalLimit records, never on disk.
  static std::shared_ptr<TaskTransactionJournal> NewMemory(Clock clock = {});

  // Only NewFile and NewMemory make one.
  class Key {
    friend class TaskTransactionJournal;
    Key() = default;
  };
  TaskTransactionJournal(Key, std::string path, size_t limit, PersistFn persist, Clock clock,
                         std::optional<TaskTransactionDocument> memory);
  TaskTransactionJournal(const TaskTransactionJournal&) = delete;
  TaskTransactionJournal& operator=(const TaskTransactionJournal&) = delete;

  // Opens a task, or finds the one recorded under the same task and key.
  //  - An empty key opens an untracked task: nothing is read or written and
  //    the payload is not measured.
  //  - A key over 128 bytes or a payload over 16384 bytes fails
  //    kErrInvalidIdempotencyRecord before anything is read.
  //  - The journal is read (an unreadable or invalid file fails every keyed
  //    call until it is repaired or removed; it is never rewritten). At the
  //    first keyed Begin of this object every record still "in_progress"
  //    becomes "recover" / "recovery_required" / "restore_task_snapshot"
  //    with its "updatedAt" kept (left by an earlier run of the process).
  //  - A recorded key answers replay or conflict and writes nothing.
  //  - A new record ("plan" / "in_progress", "updatedAt" now) is appended;
  //    beyond the limit the oldest records are dropped whatever their
  //    status; the journal is written, and a failed write loses the record.
  // The context is accepted and never consulted: a cancelled request still
  // records its task.
  Result<TaskTransactionBegin> Begin(const Context& ctx, std::string_view task, std::string_view idempotency_key,
                                     std::string_view payload);

  // Whether Begin would meet a record for the task and key, without opening
  // one: under the same locks as Begin, reading only. It writes nothing and
  // runs no recovery pass (the following Begin does both). An empty key or
  // one over the bounds, or a payload over them, is kNone (Begin then
  // answers for it). Errors: the read.
  Result<TaskLookup> Lookup(const Context& ctx, std::string_view task, std::string_view idempotency_key,
                            std::string_view payload);

  // Moves a task on. tx == nullptr does nothing. Otherwise tx takes the new
  // stage, status and recovery action first (an empty action clears it), so
  // a reply shows the new state even when storing fails. A keyed task's
  // record then takes them with "updatedAt" now: errors are the read, a
  // dropped record (kErrRecordMissing) and the write. Neither the
  // fingerprint nor the old status is checked.
  Status Advance(const Context& ctx, models::TaskTransaction* tx, std::string_view stage, std::string_view status,
                 std::string_view recovery_action);

  bool in_memory() const { return memory_.has_value(); }
  const std::string& path() const { return path_; }
  size_t limit() const { return limit_; }

 private:
  // Both expect mu_ and the file lock held.
  Result<TaskTransactionDocument> Read();
  Status Write(const TaskTransactionDocument& doc);
  // The one recovery pass of this object over a document just read.
  Status RecoverInterrupted(TaskTransactionDocument& doc);
  // The process-wide file lock in the file form, nothing in memory.
  std::unique_lock<std::mutex> LockFile();
  std::string Now() const;

  std::mutex mu_;
  const std::string path_;
  const size_t limit_;
  const PersistFn persist_;
  const Clock clock_;
  std::optional<TaskTransactionDocument> memory_;  // present exactly in the in-memory form
  bool recovery_run_ = false;
};

// The service's shared journal: the file form on kTaskJournalFile, 512
// records, the atomic writer, the local clock.
std::shared_ptr<TaskTransactionJournal> NewDefaultTaskTransactionJournal();
// What a module's constructor gives it until the shared journal replaces it.
std::shared_ptr<TaskTransactionJournal> NewMemoryTaskTransactionJournal();

}  // namespace tl::journal
