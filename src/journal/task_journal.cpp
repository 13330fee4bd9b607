/*
 * Implements the journal's JSON form and its keyed operations. Begin, Lookup and Advance each take
 * the object's mutex and then, in the file form, a process-wide file mutex. Each reads the whole
 * document, edits it in memory and, for Begin and Advance, writes it back whole. The in-memory
 * form keeps the document in memory_ and skips both the file lock and the disk. Begin also runs
 * the object's single recovery pass on the first document it reads, then replays, conflicts or
 * appends a record and trims the journal to the limit.
 */
#include "journal/task_journal.h"

#include <errno.h>

#include "core/no_destroy.h"
#include "core/read_file.h"
#include "core/sha256.h"
#include "core/sys_error.h"
#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::journal {

void to_json(json::Value& v, const TaskTransactionRecord& r) {
  json::ObjectWriter(v)
      .Field("task", r.task)
      .Field("idempotencyKey", r.idempotency_key)
      .Field("fingerprint", r.fingerprint)
      .Field("stage", r.stage)
      .Field("status", r.status)
      .OmitEmpty("recoveryAction", r.recovery_action)
      .Field("updatedAt", r.updated_at);
}

Status FromJSON(const json::Value& v, TaskTransactionRecord& r) {
  json::ObjectReader in(v);
  in.Get("task", r.task)
      .Get("idempotencyKey", r.idempotency_key)
      .Get("fingerprint", r.fingerprint)
      .Get("stage", r.stage)
      .Get("status", r.status)
      .Get("recoveryAction", r.recovery_action)
      .Get("updatedAt", r.updated_at);
  return in.status();
}

void to_json(json::Value& v, const TaskTransactionDocument& r) {
  json::ObjectWriter(v).Field("schemaVersion", r.schema_version).Field("order", r.order).Field("records", r.records);
}

Status FromJSON(const json::Value& v, TaskTransactionDocument& r) {
  json::ObjectReader in(v);
  in.Get("schemaVersion", r.schema_version).Get("order", r.order).Get("records", r.records);
  return in.status();
}

// The zero byte keeps task and key apart: task "ab" with key "c" gives "ab\0c", while task "a"
// with key "bc" gives "a\0bc", two distinct keys.
std::string TaskRecordKey(std::string_view task, std::string_view idempotency_key) {
  std::string k(task);
  k += '\0';
  k += idempotency_key;
  return k;
}

std::string TaskFingerprint(std::string_view payload) { return Sha256Hex(payload); }

models::TaskTransaction PublicTaskTransaction(const TaskTransactionRecord& r) {
  return models::TaskTransaction{.task = r.task,
                                 .idempotency_key = r.idempotency_key,
                                 .stage = r.stage,
                                 .status = r.status,
                                 .replayed = false,
                                 .recovery_action = r.recovery_action};
}

namespace {

// Shared by every file-form journal of the process, whatever its path: the
// journals of one process never interleave their read-modify-write cycles.
// Other processes are not excluded.
std::mutex& JournalFileMutex() {
  static NoDestroy<std::mutex> mu;
  return mu.value;
}

TaskTransactionDocument EmptyDocument() { return TaskTransactionDocument{}; }

}  // namespace

TaskTransactionJournal::TaskTransactionJournal(Key, std::string path, size_t limit, PersistFn persist, Clock clock,
                                               std::optional<TaskTransactionDocument> memory)
    : path_(std::move(path)),
      limit_(limit),
      persist_(std::move(persist)),
      clock_(std::move(clock)),
      memory_(std::move(memory)) {}

std::shared_ptr<TaskTransactionJournal> TaskTransactionJournal::NewFile(TaskJournalOptions opts) {
  // A persist function left empty in the options falls back to WriteFileAtomic; the clock is
  // passed on as given.
  return std::make_shared<TaskTransactionJournal>(
      Key{}, std::move(opts.path), opts.limit, opts.persist ? std::move(opts.persist) : PersistFn(WriteFileAtomic),
      std::move(opts.clock), std::nullopt);
}

std::shared_ptr<TaskTransactionJournal> TaskTransactionJournal::NewMemory(Clock clock) {
  // An empty path, no persist function and an empty document; the presence of that document is
  // what Read, Write and LockFile test to pick the in-memory path.
  return std::make_shared<TaskTransactionJournal>(Key{}, "", kTaskJournalLimit, nullptr, std::move(clock),
                                                  EmptyDocument());
}

std::string TaskTransactionJournal::Now() const { return FormatRFC3339Nano(LocalRFC3339Time(clock_.Now())); }

std::unique_lock<std::mutex> TaskTransactionJournal::LockFile() {
  // An empty unique_lock owns no mutex, so in memory only mu_ orders the callers.
  if (memory_) return {};
  return std::unique_lock(JournalFileMutex());
}

Result<TaskTransactionDocument> TaskTransactionJournal::Read() {
  // Returns a copy, so a caller's edits reach memory_ only through Write.
  if (memory_) return *memory_;
  Result<std::string> text = ReadFile(path_);
  if (!text) {
    // A missing file reads as an empty version-1 journal, which the first keyed Begin then
    // creates; any other read error fails the call.
    if (HasErrno(text.error(), ENOENT)) return EmptyDocument();
    return Fail(text.error());
  }
  Result<json::Value> v = json::Parse(*text);
  if (!v) return Fail(kErrInvalidJournal);
  TaskTransactionDocument doc;
  doc.schema_version = 0;  // a file without the member is not version 1
  if (!json::Read(*v, doc, "")) return Fail(kErrInvalidJournal);
  // A missing or null "records" is not an empty journal: the file was not
  // written by us, and rewriting it would destroy whatever it holds.
  const json::Value* records = v->is_object() ? json::ObjectReader(*v).Find("records") : nullptr;
  // A file holding more records or order entries than limit_ is refused as invalid instead of
  // being trimmed.
  if (doc.schema_version != 1 || records == nullptr || records->is_null() || doc.records.size() > limit_ ||
      doc.order.size() > limit_) {
    return Fail(kErrInvalidJournal);
  }
  return doc;
}

Status TaskTransactionJournal::Write(const TaskTransactionDocument& doc) {
  if (memory_) {
    memory_ = doc;
    // The stored copy is stamped version 1 whatever the given document carried.
    memory_->schema_version = 1;
    return Ok();
  }
  // An encoding failure returns before persist_, so the file is not touched.
  Result<std::string> text = json::Encode(json::ToValue(doc));
  if (!text) return Fail(text.error());
  return persist_(path_, *text);
}

Status TaskTransactionJournal::RecoverInterrupted(TaskTransactionDocument& doc) {
  if (recovery_run_) return Ok();
  // Set first: the pass runs once per object even when its write fails.
  recovery_run_ = true;
  bool changed = false;
  for (auto& [key, rec] : doc.records) {
    // Only records still in_progress change; their updatedAt is kept, so it shows when the
    // interrupted task last advanced.
    if (rec.status != kStatusInProgress) continue;
    rec.stage = kStageRecover;
    rec.status = kStatusRecoveryRequired;
    rec.recovery_action = kRecoverRestoreTaskSnapshot;
    changed = true;
  }
  // A journal with nothing in progress is not rewritten, so the first Begin over a clean file
  // costs no extra write.
  return changed ? Write(doc) : Ok();
}

Result<TaskTransactionBegin> TaskTransactionJournal::Begin(const Context&, std::string_view task,
                                                           std::string_view idempotency_key,
                                                           std::string_view payload) {
  // Returns before any lock is taken, so an untracked task never waits on the journal and never
  // fails on a bad file.
  if (idempotency_key.empty()) {
    return TaskTransactionBegin{
        .transaction = {.task = std::string(task), .stage = std::string(kStagePlan), .status = std::string(kStatusInProgress)}};
  }
  if (idempotency_key.size() > kMaxIdempotencyKeyBytes || payload.size() > kMaxPayloadBytes) {
    return Fail(kErrInvalidIdempotencyRecord);
  }
  // Hashed before the locks are taken, keeping the SHA-256 of up to 16384 bytes out of the locked
  // section.
  std::string fingerprint = TaskFingerprint(payload);

  std::lock_guard lk(mu_);
  std::unique_lock file = LockFile();  // declared last: released first
  Result<TaskTransactionDocument> doc = Read();
  if (!doc) return Fail(doc.error());
  // Recovery runs before the lookup, so a replay of a task left in progress by an earlier run now
  // meets recovery_required, which ReplayRefusal refuses.
  if (Status s = RecoverInterrupted(*doc); !s) return Fail(s.error());

  std::string key = TaskRecordKey(task, idempotency_key);
  if (auto it = doc->records.find(key); it != doc->records.end()) {
    TaskTransactionBegin out{.transaction = PublicTaskTransaction(it->second)};
    out.transaction.replayed = true;
    out.replay = it->second.fingerprint == fingerprint;
    out.conflict = !out.replay;
    return out;
  }

  TaskTransactionRecord rec{.task = std::string(task),
                            .idempotency_key = std::string(idempotency_key),
                            .fingerprint = std::move(fingerprint),
                            .stage = std::string(kStagePlan),
                            .status = std::string(kStatusInProgress),
                            .recovery_action = "",
                            .updated_at = Now()};
  // The reply is built from rec before rec is moved into the map.
  TaskTransactionBegin out{.transaction = PublicTaskTransaction(rec)};
  doc->records[key] = std::move(rec);
  doc->order.push_back(std::move(key));
  // By age alone: a task still in progress goes like any other.
  while (doc->order.size() > limit_) {
    doc->records.erase(doc->order.front());
    doc->order.erase(doc->order.begin());
  }
  // On a failed write the edited document is discarded; nothing is kept between calls, so the next
  // call reads whatever the store holds.
  if (Status s = Write(*doc); !s) return Fail(s.error());
  return out;
}

Result<TaskLookup> TaskTransactionJournal::Lookup(const Context&, std::string_view task,
                                                 std::string_view idempotency_key, std::string_view payload) {
  if (idempotency_key.empty() || idempotency_key.size() > kMaxIdempotencyKeyBytes ||
      payload.size() > kMaxPayloadBytes) {
    return TaskLookup::kNone;
  }
  std::lock_guard lk(mu_);
  std::unique_lock file = LockFile();
  Result<TaskTransactionDocument> doc = Read();
  if (!doc) return Fail(doc.error());
  auto it = doc->records.find(TaskRecordKey(task, idempotency_key));
  if (it == doc->records.end()) return TaskLookup::kNone;
  return it->second.fingerprint == TaskFingerprint(payload) ? TaskLookup::kSamePayload : TaskLookup::kOtherPayload;
}

Status TaskTransactionJournal::Advance(const Context&, models::TaskTransaction* tx, std::string_view stage,
                                       std::string_view status, std::string_view recovery_action) {
  if (tx == nullptr) return Ok();
  tx->stage = stage;
  tx->status = status;
  tx->recovery_action = recovery_action;
  // An untracked task stops here, having only updated the caller's copy, and never takes the
  // locks.
  if (tx->idempotency_key.empty()) return Ok();

  std::lock_guard lk(mu_);
  std::unique_lock file = LockFile();
  Result<TaskTransactionDocument> doc = Read();
  if (!doc) return Fail(doc.error());
  auto it = doc->records.find(TaskRecordKey(tx->task, tx->idempotency_key));
  // A record can vanish while its task runs when later Begins push it past the limit.
  if (it == doc->records.end()) return Fail(kErrRecordMissing);
  it->second.stage = stage;
  it->second.status = status;
  it->second.recovery_action = recovery_action;
  it->second.updated_at = Now();
  return Write(*doc);
}

std::shared_ptr<TaskTransactionJournal> NewDefaultTaskTransactionJournal() {
  return TaskTransactionJournal::NewFile(TaskJournalOptions{});
}

std::shared_ptr<TaskTransactionJournal> NewMemoryTaskTransactionJournal() {
  return TaskTransactionJournal::NewMemory();
}

}  // namespace tl::journal
