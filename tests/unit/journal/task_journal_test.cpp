/*
 * Tests the task transaction journal: Begin finds or creates a record keyed by task and
 * idempotency key, and Advance moves the caller's TaskTransaction to a new stage and status and
 * stores it. The file form reads the document from a path and hands each new document to a persist
 * step, while the in-memory form keeps it in the object. The fixture gives every journal the same
 * temporary path, a clock stepping 100 ms per reading shown at +08:00, and a persist step that
 * counts writes and can fail, so tests can compare exact bytes and write counts. Opening a second
 * journal on the same file stands in for a restarted process and triggers the one-time pass that
 * marks interrupted tasks.
 */
#include "journal/task_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/temp_dir.h"
#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::journal {
namespace {

using namespace std::chrono_literals;
using models::TaskTransaction;

// Shared by every call in this file.
const Context kCtx = Context::Background();

// A journal on a temporary file with a clock that moves one millisecond per
// reading, shown at +08:00, and a persist step that counts its writes and can
// be made to fail.
struct JournalTest : ::testing::Test {
  testing::TempDir dir{"tl-journal"};
  std::string path = dir.file("etc/task-transactions-v1.json");
  // Each clock reading takes the next value, so stamped times strictly increase.
  std::atomic<int64_t> ticks{0};
  // Counts only persist calls that got past the failure check.
  std::atomic<int> writes{0};
  // Atomic because the persist step may run on many threads in the concurrency test.
  std::atomic<bool> fail_writes{false};
  // The long runs skip the flush to disk, which only the atomic writer's
  // own tests need.
  bool fast_writes = false;

  void SetUp() override {
    // POSIX form: zone name "+08", eight hours east of UTC, so local-time output carries +08:00;
    // tzset makes the C library reread TZ.
    setenv("TZ", "<+08>-8", 1);
    tzset();
  }
  Clock TickingClock() {
    return Clock(
        [this] {
          // The base is eight hours past midnight UTC, which reads 16:00 at +08:00; reading n adds
          // n × 100 ms, giving the .1 and .2 fractions seen in the golden bytes.
          auto base = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 8h;
          return SysTime(base + std::chrono::milliseconds(100 * ticks++));
        },
        nullptr);
  }
  // Each call builds a new journal object on the same path, so a second Open behaves as a fresh
  // process over the old file.
  std::shared_ptr<TaskTransactionJournal> Open() {
    return TaskTransactionJournal::NewFile(TaskJournalOptions{
        .path = path,
        .limit = kTaskJournalLimit,
        .persist =
            [this](const std::string& p, std::string_view data) -> Status {
              // Returns before counting, so a failed write never adds to writes.
              if (fail_writes) return Fail("disk full");
              ++writes;
              // Puts the bytes in place directly instead of going through WriteFileAtomic.
              if (fast_writes) {
                dir.Put("etc/task-transactions-v1.json", std::string(data));
                return Ok();
              }
              return WriteFileAtomic(p, data);
            },
        .clock = TickingClock()});
  }
  // Raw bytes, so tests can compare output exactly and plant broken or prefilled files.
  std::string File() const { return dir.Read("etc/task-transactions-v1.json"); }
  void PutFile(const std::string& text) const { dir.Put("etc/task-transactions-v1.json", text); }
};

TEST_F(JournalTest, BoundsAreBytesAndInclusive) {
  struct Case {
    size_t key_bytes, payload_bytes;
    bool ok;
  };
  // Limits are 128 key bytes and 16384 payload bytes, both inclusive: one byte over either is
  // refused, and an empty payload is allowed.
  const Case cases[] = {{128, 16384, true}, {129, 1, false}, {1, 16385, false}, {1, 0, true}};
  auto j = Open();
  int n = 0;
  for (const Case& c : cases) {
    // Multi-byte characters: the bound counts bytes, not characters.
    std::string key(c.key_bytes % 2, 'k');
    while (key.size() < c.key_bytes) key += "é";
    // Gives each case a distinct first byte without changing the size, so keys never replay one
    // another.
    key[0] = static_cast<char>('a' + n++);
    auto r = j->Begin(kCtx, kTaskProfile, key, std::string(c.payload_bytes, 'p'));
    EXPECT_EQ(r.has_value(), c.ok) << c.key_bytes << "/" << c.payload_bytes;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), kErrInvalidIdempotencyRecord);
    }
  }
  // Only the two accepted Begins write; refusals write nothing.
  EXPECT_EQ(writes, 2);
}

TEST_F(JournalTest, UntrackedTasksTouchNothingEvenOverABrokenFile) {
  PutFile("not json");
  auto j = Open();
  // An empty key means no record: the payload bound is not applied, the broken file is not read,
  // and nothing is written.
  auto r = j->Begin(kCtx, kTaskProfile, "", std::string(kMaxPayloadBytes + 1, 'p'));
  ASSERT_TRUE(r);
  // No idempotency key is set on an untracked transaction.
  EXPECT_EQ(r->transaction, (TaskTransaction{.task = "profile", .stage = "plan", .status = "in_progress"}));
  EXPECT_FALSE(r->replay || r->conflict);
  TaskTransaction tx = r->transaction;
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageApply, kStatusInProgress, kRecoverRetryProfileSave));
  EXPECT_EQ(tx.recovery_action, "retry_profile_save");
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageVerify, kStatusCommitted, ""));
  EXPECT_EQ(tx, (TaskTransaction{.task = "profile", .stage = "verify", .status = "committed"}));
  // Advance with no transaction is accepted and does nothing.
  EXPECT_TRUE(j->Advance(kCtx, nullptr, kStageVerify, kStatusCommitted, ""));
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(File(), "not json");
}

TEST_F(JournalTest, ReplayConflictAndTaskNamesSeparateRecords) {
  auto j = Open();
  // The first record ends committed at verify; later Begins with the same key read it back.
  auto first = j->Begin(kCtx, kTaskProfile, "k1", R"({"a":1})");
  ASSERT_TRUE(first);
  TaskTransaction tx = first->transaction;
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageVerify, kStatusCommitted, ""));
  const std::string stored = File();
  const int stored_writes = writes;

  struct Case {
    std::string_view task, payload;
    bool replay, conflict;
  };
  // The same payload replays, a different payload is a conflict; both return the stored state.
  const Case cases[] = {
      {kTaskProfile, R"({"a":1})", true, false},
      {kTaskProfile, R"({"a":2})", false, true},
  };
  for (const Case& c : cases) {
    auto r = j->Begin(kCtx, c.task, "k1", c.payload);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->replay, c.replay);
    EXPECT_EQ(r->conflict, c.conflict);
    // The stored stage and status come back marked replayed.
    EXPECT_EQ(r->transaction, (TaskTransaction{.task = "profile",
                                               .idempotency_key = "k1",
                                               .stage = "verify",
                                               .status = "committed",
                                               .replayed = true}));
  }
  // Neither rewrote the file ("updatedAt" unchanged).
  EXPECT_EQ(File(), stored);
  EXPECT_EQ(writes, stored_writes);

  // The same key under another task is another record.
  auto other = j->Begin(kCtx, kTaskNetwork, "k1", R"({"a":1})");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->replay || other->conflict);
  EXPECT_EQ(other->transaction.status, "in_progress");
  EXPECT_EQ(writes, stored_writes + 1);
}

TEST_F(JournalTest, GoldenBytesOfASmallFile) {
  auto j = Open();
  auto a = j->Begin(kCtx, kTaskProfile, "k1", "{}");
  ASSERT_TRUE(a);
  TaskTransaction tx = a->transaction;
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageApply, kStatusInProgress, kRecoverRetryProfileSave));
  // Empty payload; the key "k0" under lan_dhcp makes a second record.
  ASSERT_TRUE(j->Begin(kCtx, kTaskLanDhcp, "k0", ""));
  // "order" keeps creation order, "records" is in byte order (lan_dhcp
  // first), the zero byte is \u0000, an empty recovery action is left out,
  // and "updatedAt" carries the clock's fraction and offset.
  EXPECT_EQ(File(),
            R"({"schemaVersion":1,"order":["profile\u0000k1","lan_dhcp\u0000k0"],"records":{)"
            R"("lan_dhcp\u0000k0":{"task":"lan_dhcp","idempotencyKey":"k0",)"
            R"("fingerprint":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
            R"("stage":"plan","status":"in_progress","updatedAt":"2026-03-01T16:00:00.2+08:00"},)"
            R"("profile\u0000k1":{"task":"profile","idempotencyKey":"k1",)"
            R"("fingerprint":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a",)"
            R"("stage":"apply","status":"in_progress","recoveryAction":"retry_profile_save",)"
            R"("updatedAt":"2026-03-01T16:00:00.1+08:00"}}})");
}

TEST_F(JournalTest, The513thRecordEvictsTheOldest) {
  // A full journal written by an earlier run: 512 committed tasks, the
  // oldest of them still in progress.
  std::string order, records;
  for (int i = 0; i < 512; ++i) {
    std::string key = "profile\\u0000key-" + std::to_string(i);
    if (i) order += ",", records += ",";
    order += "\"" + key + "\"";
    records += "\"" + key + R"(":{"task":"profile","idempotencyKey":"key-)" + std::to_string(i) +
               R"(","fingerprint":"f","stage":"verify","status":")" + (i == 0 ? "in_progress" : "committed") +
               R"(","updatedAt":"2026-01-01T00:00:00Z"})";
  }
  // Exactly 512 records and order entries, the limit, with key-0 the oldest and still in progress.
  PutFile(R"({"schemaVersion":1,"order":[)" + order + R"(],"records":{)" + records + "}}");
  auto j = Open();
  // The 513th record pushes the oldest out, so both lists stay at 512.
  ASSERT_TRUE(j->Begin(kCtx, kTaskProfile, "key-512", ""));

  auto doc = json::Parse(File());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["order"].size(), 512u);
  EXPECT_EQ((*doc)["records"].size(), 512u);
  // Explicit lengths keep the embedded zero byte: "profile", one zero byte and "key-1" make 13
  // bytes; "key-512" makes 15.
  EXPECT_EQ((*doc)["order"][0], std::string("profile\0key-1", 13));
  EXPECT_EQ((*doc)["order"][511], std::string("profile\0key-512", 15));
  EXPECT_FALSE((*doc)["records"].contains(std::string("profile\0key-0", 13)));
  // The evicted task (marked for recovery first, then dropped by age like
  // any other) can no longer be advanced.
  TaskTransaction tx{.task = "profile", .idempotency_key = "key-0", .stage = "apply", .status = "in_progress"};
  // The evicted record is gone, so the store fails with kErrRecordMissing.
  auto adv = j->Advance(kCtx, &tx, kStageVerify, kStatusCommitted, "");
  ASSERT_FALSE(adv);
  EXPECT_EQ(adv.error().text(), kErrRecordMissing);
  // The caller's copy is updated before the store fails.
  EXPECT_EQ(tx.status, "committed");  // the caller's object moved anyway
  // A new Begin of the evicted key is a new task.
  auto again = j->Begin(kCtx, kTaskProfile, "key-0", "");
  ASSERT_TRUE(again);
  // With no record left, the evicted key starts over as a fresh task.
  EXPECT_FALSE(again->replay || again->conflict);

  // The in-memory form keeps the same limit.
  auto mem = NewMemoryTaskTransactionJournal();
  // 513 Begins on a memory journal: key-0 is evicted and key-1 remains.
  for (int i = 0; i <= 512; ++i) ASSERT_TRUE(mem->Begin(kCtx, kTaskProfile, "key-" + std::to_string(i), ""));
  TaskTransaction first{.task = "profile", .idempotency_key = "key-0"};
  EXPECT_FALSE(mem->Advance(kCtx, &first, kStageVerify, kStatusCommitted, ""));
  TaskTransaction second{.task = "profile", .idempotency_key = "key-1"};
  EXPECT_TRUE(mem->Advance(kCtx, &second, kStageVerify, kStatusCommitted, ""));
}

TEST_F(JournalTest, ASecondInstanceMarksInterruptedTasksOnce) {
  auto first = Open();
  auto live = first->Begin(kCtx, kTaskProfile, "interrupted", "p");
  ASSERT_TRUE(live);
  TaskTransaction tx = live->transaction;
  // Left at apply, in progress, with a recovery action, as a crash mid-task would leave it.
  ASSERT_TRUE(first->Advance(kCtx, &tx, kStageApply, kStatusInProgress, kRecoverRetryProfileSave));
  auto done = first->Begin(kCtx, kTaskProfile, "done", "p");
  ASSERT_TRUE(done);
  TaskTransaction dtx = done->transaction;
  ASSERT_TRUE(first->Advance(kCtx, &dtx, kStageVerify, kStatusCommitted, ""));
  auto before = json::Parse(File());
  ASSERT_TRUE(before);
  const std::string key = TaskRecordKey(kTaskProfile, "interrupted");
  // Kept to show that the recovery pass does not restamp the record.
  const auto old_updated = (*before)["records"][key]["updatedAt"];

  // The restarted process: its first keyed Begin runs the pass, and a replay
  // of the interrupted key asks for review.
  auto second = Open();
  // The second instance's first keyed call runs the pass, which marks the interrupted record; the
  // replay then refuses with a review error.
  StagedTask replay = StartStagedTask(*second, kCtx, kTaskProfile, "interrupted", "p");
  EXPECT_EQ(replay.start, TaskStart::kRefused);
  ASSERT_TRUE(replay.error);
  EXPECT_EQ(*replay.error,
            (models::DevicePolicyError{.code = "recovery_required", .message = "previous transaction requires review"}));
  ASSERT_TRUE(replay.transaction);
  // The pass sets stage recover, status recovery_required and replaces the stored action with
  // restore_task_snapshot.
  EXPECT_EQ(*replay.transaction, (TaskTransaction{.task = "profile",
                                                  .idempotency_key = "interrupted",
                                                  .stage = "recover",
                                                  .status = "recovery_required",
                                                  .replayed = true,
                                                  .recovery_action = "restore_task_snapshot"}));
  auto after = json::Parse(File());
  ASSERT_TRUE(after);
  // Marking keeps the old updatedAt, and committed records are left byte for byte.
  EXPECT_EQ((*after)["records"][key]["updatedAt"], old_updated);
  EXPECT_EQ((*after)["records"][TaskRecordKey(kTaskProfile, "done")], (*before)["records"][TaskRecordKey(kTaskProfile, "done")]);

  // Tasks the second instance starts itself are never marked by it.
  auto own = second->Begin(kCtx, kTaskProfile, "own", "p");
  ASSERT_TRUE(own);
  // Two more keyed Begins after the pass; the second Begin of "own" still sees in_progress, so the
  // pass ran only once per object.
  ASSERT_TRUE(second->Begin(kCtx, kTaskProfile, "own-2", "p"));
  auto mine = second->Begin(kCtx, kTaskProfile, "own", "p");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->transaction.status, "in_progress");
  // ...but the first instance's live task is: one file, one journal object.
  auto stale = Open()->Begin(kCtx, kTaskProfile, "own", "p");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->transaction.status, "recovery_required");
}

TEST_F(JournalTest, RecoveryPassRunsOnceEvenWhenItsWriteFails) {
  // One in-progress record from an earlier run.
  PutFile(R"({"schemaVersion":1,"order":["profile\u0000old"],"records":{"profile\u0000old":)"
          R"({"task":"profile","idempotencyKey":"old","fingerprint":"x","stage":"apply","status":"in_progress",)"
          R"("updatedAt":"2026-01-01T00:00:00Z"}}})");
  auto j = Open();
  fail_writes = true;
  // The pass's write fails, so the Begin fails with the persist step's text.
  auto r = j->Begin(kCtx, kTaskProfile, "new", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
  fail_writes = false;
  // The pass does not run again: the old record stays "in_progress".
  auto old = j->Begin(kCtx, kTaskProfile, "old", "other");
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->conflict);
  EXPECT_EQ(old->transaction.status, "in_progress");
  // The failed Begin left no record behind.
  auto fresh = j->Begin(kCtx, kTaskProfile, "new", "p");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->replay);
}

TEST_F(JournalTest, AFailedReadLeavesTheRecoveryPassForLater) {
  // The unreadable file fails the first keyed Begin before the pass can run.
  PutFile("{");
  auto j = Open();
  ASSERT_FALSE(j->Begin(kCtx, kTaskProfile, "k", "p"));
  PutFile(R"({"schemaVersion":1,"order":[],"records":{"profile\u0000old":)"
          R"({"task":"profile","idempotencyKey":"old","fingerprint":"x","stage":"plan","status":"in_progress",)"
          R"("updatedAt":"2026-01-01T00:00:00Z"}}})");
  // Once the file reads, the pass runs on this call and marks the in-progress record, even though
  // "order" does not list it.
  auto old = j->Begin(kCtx, kTaskProfile, "old", "p");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->transaction.status, "recovery_required");
}

TEST_F(JournalTest, InvalidFilesStopKeyedCallsAndAreNeverRewritten) {
  std::string many_records, many_order;
  // i runs 0 to 512, giving 513 entries, one more than the limit.
  for (int i = 0; i <= 512; ++i) {
    if (i) many_records += ",", many_order += ",";
    many_records += "\"k" + std::to_string(i) + R"(":{"task":"t"})";
    many_order += "\"k" + std::to_string(i) + "\"";
  }
  // Empty, non-JSON, non-object, trailing text, wrong or missing schemaVersion, bad "records" or
  // "order", a non-string task, and too many records or order entries.
  const std::string invalid[] = {
      "",
      "not json",
      "null",
      "[]",
      R"({"schemaVersion":1,"order":[],"records":{}} trailing)",
      R"({"schemaVersion":2,"order":[],"records":{}})",
      R"({"order":[],"records":{}})",
      R"({"schemaVersion":1,"order":[],"records":null})",
      R"({"schemaVersion":1,"order":[]})",
      R"({"schemaVersion":1,"order":"x","records":{}})",
      R"({"schemaVersion":1,"order":[],"records":{"k":{"task":1}}})",
      R"({"schemaVersion":1,"order":[],"records":{)" + many_records + "}}",
      R"({"schemaVersion":1,"order":[)" + many_order + R"(],"records":{}})",
  };
  for (const std::string& text : invalid) {
    PutFile(text);
    auto j = Open();
    // Both keyed calls fail with kErrInvalidJournal, while untracked Begins still succeed.
    auto r = j->Begin(kCtx, kTaskProfile, "k", "p");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), kErrInvalidJournal) << text;
    TaskTransaction tx{.task = "profile", .idempotency_key = "k", .stage = "plan", .status = "in_progress"};
    auto adv = j->Advance(kCtx, &tx, kStageVerify, kStatusCommitted, "");
    ASSERT_FALSE(adv);
    EXPECT_EQ(adv.error().text(), kErrInvalidJournal);
    EXPECT_TRUE(j->Begin(kCtx, kTaskProfile, "", "p")) << "untracked tasks go on";
    // The invalid file is never overwritten, and writes stays at zero across all cases.
    EXPECT_EQ(File(), text);
  }
  EXPECT_EQ(writes, 0);

  // Accepted as they are: order keys without records, records outside the
  // order (never evicted), unknown members, a missing "order".
  const std::string accepted[] = {
      R"({"schemaVersion":1,"order":["ghost"],"records":{}})",
      R"({"schemaVersion":1,"records":{"stray":{"task":"t","status":"committed"}},"extra":true})",
  };
  for (const std::string& text : accepted) {
    PutFile(text);
    EXPECT_TRUE(Open()->Begin(kCtx, kTaskProfile, "k", "p")) << text;
  }
}

TEST_F(JournalTest, AdvanceStoresTheNewStateOrKeepsTheOldOnAFailedWrite) {
  auto j = Open();
  auto r = j->Begin(kCtx, kTaskProfile, "k", "p");
  ASSERT_TRUE(r);
  TaskTransaction tx = r->transaction;
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageApply, kStatusInProgress, kRecoverRetryProfileSave));
  fail_writes = true;
  // The write fails: the caller's copy moves to rolled_back, but the stored record keeps apply and
  // retry_profile_save, as the next Begin shows.
  auto adv = j->Advance(kCtx, &tx, kStageRollback, kStatusRolledBack, kRecoverRetry);
  ASSERT_FALSE(adv);
  EXPECT_EQ(tx.status, "rolled_back");
  fail_writes = false;
  auto again = j->Begin(kCtx, kTaskProfile, "k", "p");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->transaction.stage, "apply");
  EXPECT_EQ(again->transaction.recovery_action, "retry_profile_save");
  // An empty action clears the stored one.
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageVerify, kStatusUnchanged, ""));
  EXPECT_EQ(j->Begin(kCtx, kTaskProfile, "k", "p")->transaction.recovery_action, "");
}

TEST_F(JournalTest, ConcurrentTasksOnOneInstanceLoseNothing) {
  fast_writes = true;
  auto j = Open();
  // 400 tasks stay under the 512 limit, so nothing is evicted and every record must remain.
  constexpr int kThreads = 8, kTasks = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        std::string key = std::to_string(t) + "-" + std::to_string(i);
        auto r = j->Begin(kCtx, kTaskProfile, key, key);
        if (!r) {
          ++failures;
          continue;
        }
        TaskTransaction tx = r->transaction;
        if (!j->Advance(kCtx, &tx, kStageVerify, kStatusCommitted, "")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto doc = json::Parse(File());
  ASSERT_TRUE(doc);
  // Full counts and all records committed mean no Begin or Advance was lost between threads.
  EXPECT_EQ((*doc)["order"].size(), size_t{kThreads * kTasks});
  ASSERT_EQ((*doc)["records"].size(), size_t{kThreads * kTasks});
  for (const auto& [key, rec] : doc->at("records").items()) EXPECT_EQ(rec["status"], "committed") << key;
}

TEST(MemoryJournal, KeepsItsDocumentInTheObject) {
  auto j = NewMemoryTaskTransactionJournal();
  // A memory journal has no path and never touches the disk.
  EXPECT_TRUE(j->in_memory());
  EXPECT_EQ(j->path(), "");
  auto r = j->Begin(kCtx, kTaskLanDhcp, "k", "p");
  ASSERT_TRUE(r);
  TaskTransaction tx = r->transaction;
  ASSERT_TRUE(j->Advance(kCtx, &tx, kStageVerify, kStatusUnchanged, ""));
  StagedTask again = StartStagedTask(*j, kCtx, kTaskLanDhcp, "k", "p");
  // The stored unchanged status comes back as a replay, with no error.
  EXPECT_EQ(again.start, TaskStart::kReplay);
  EXPECT_EQ(again.transaction->status, "unchanged");
  EXPECT_FALSE(again.error);
  // A second in-memory journal shares nothing with the first.
  EXPECT_EQ(StartStagedTask(*NewMemoryTaskTransactionJournal(), kCtx, kTaskLanDhcp, "k", "p").start,
            TaskStart::kProceed);
}

TEST_F(JournalTest, StagedTaskOutcomes) {
  auto j = Open();
  // Proceed on a new key; a different payload under it is refused as a conflict with the stored
  // record marked replayed.
  StagedTask fresh = StartStagedTask(*j, kCtx, kTaskProfile, "k", "p");
  EXPECT_EQ(fresh.start, TaskStart::kProceed);
  EXPECT_FALSE(fresh.error);
  StagedTask conflict = StartStagedTask(*j, kCtx, kTaskProfile, "k", "q");
  EXPECT_EQ(conflict.start, TaskStart::kRefused);
  EXPECT_EQ(*conflict.error, (models::DevicePolicyError{.code = "conflict",
                                                        .message = "idempotency key was already used for a different change"}));
  EXPECT_TRUE(conflict.transaction->replayed);
  // The same payload while the record is still in progress is refused with code in_progress.
  StagedTask in_progress = StartStagedTask(*j, kCtx, kTaskProfile, "k", "p");
  EXPECT_EQ(in_progress.error->code, "in_progress");
  // A 129-byte key fails Begin, so no transaction comes back and the error is
  // transaction_unavailable.
  StagedTask unavailable = StartStagedTask(*j, kCtx, kTaskProfile, std::string(129, 'k'), "p");
  EXPECT_EQ(unavailable.start, TaskStart::kRefused);
  EXPECT_FALSE(unavailable.transaction);
  EXPECT_EQ(*unavailable.error, (models::DevicePolicyError{.code = "transaction_unavailable",
                                                           .message = "could not create transaction record"}));
  // A rejected transaction is built without the journal: stage validate, status rejected.
  EXPECT_EQ(RejectedTransaction(kTaskProfile, "k"),
            (TaskTransaction{.task = "profile", .idempotency_key = "k", .stage = "validate", .status = "rejected"}));
}

TEST(TaskTransactionRecords, ReplyFormLeavesOutEmptyKeys) {
  // An empty key, empty action and false replayed are left out of the reply form.
  const std::pair<TaskTransaction, std::string> cases[] = {
      {{.task = "profile", .stage = "plan", .status = "in_progress"},
       R"({"task":"profile","stage":"plan","status":"in_progress"})"},
      {{.task = "profile", .idempotency_key = "k", .stage = "recover", .status = "recovery_required",
        .replayed = true, .recovery_action = "restore_task_snapshot"},
       R"({"task":"profile","idempotencyKey":"k","stage":"recover","status":"recovery_required","replayed":true,"recoveryAction":"restore_task_snapshot"})"},
  };
  for (const auto& [tx, want] : cases) EXPECT_EQ(json::Encode(json::ToValue(tx)).value(), want);
  // An empty DevicePolicyError still writes both fields as empty strings.
  EXPECT_EQ(json::Encode(json::ToValue(models::DevicePolicyError{})).value(), R"({"code":"","message":""})");
}

}  // namespace
}  // namespace tl::journal
