// The staged-apply vocabulary and the handling of Begin's outcomes that every
// journalled change shares.
//
// A change under the journal runs, with its module's mutex held throughout:
//   validate  -> refused: the module's code and message, with
//                RejectedTransaction(task, key) (never stored);
//   Begin     -> StartStagedTask below: go on, answer a replay, or refuse;
//   apply / verify / rollback / recover steps through Advance, whose errors
//                the module ignores (the reply then shows the new state while
//                the stored record may still hold an earlier one);
//   the last Advance sets a final status.
// A plan never writes and opens no task; it carries the version of the state
// it was computed from (as a rule Sha256Hex of that state's JSON), which the
// client sends back as the apply's "expectedVersion".
#pragma once

#include <optional>
#include <string_view>

#include "core/context.h"
#include "journal/task_journal.h"
#include "models/staged_apply.h"

namespace tl::journal {

// ---- task names (the same key under two task names is two records) ----
inline constexpr std::string_view kTaskRestrictions = "restrictions";
// Shared by the device policy module's static kind and the device network
// policy module: one key used by both meets the same record.
inline constexpr std::string_view kTaskNetwork = "network";
inline constexpr std::string_view kTaskGatewayTarget = "gateway_target";
inline constexpr std::string_view kTaskRateLimitSettings = "rate_limit_settings";
inline constexpr std::string_view kTaskProfile = "profile";
inline constexpr std::string_view kTaskLanDhcp = "lan_dhcp";

// ---- stages, in the order a task passes them ----
inline constexpr std::string_view kStagePlan = "plan";          // record created, nothing done
inline constexpr std::string_view kStageValidate = "validate";  // being validated, or refused
inline constexpr std::string_view kStageSnapshot = "snapshot";  // copying what will change
inline constexpr std::string_view kStageApply = "apply";        // writing the change
inline constexpr std::string_view kStageVerify = "verify";      // reading back; also "nothing to change"
inline constexpr std::string_view kStageRollback = "rollback";  // the snapshot was restored
inline constexpr std::string_view kStageRecover = "recover";    // may be inconsistent

// ---- statuses; every one but "in_progress" is final ----
inline constexpr std::string_view kStatusInProgress = "in_progress";
inline constexpr std::string_view kStatusRejected = "rejected";
inline constexpr std::string_view kStatusUnchanged = "unchanged";
inline constexpr std::string_view kStatusCommitted = "committed";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusRolledBack = "rolled_back";
inline constexpr std::string_view kStatusRecoveryRequired = "recovery_required";

// ---- recovery actions: what the client should do next ----
inline constexpr std::string_view kRecoverRestoreTaskSnapshot = "restore_task_snapshot";  // may be half-written
inline constexpr std::string_view kRecoverRetry = "retry";  // nothing half-done; send it again
inline constexpr std::string_view kRecoverRebuildObservationRecord = "rebuild_observation_record";
inline constexpr std::string_view kRecoverReloadAndPlan = "reload_and_plan";
inline constexpr std::string_view kRecoverRetryProfileSave = "retry_profile_save";
inline constexpr std::string_view kRecoverRetryProfileRead = "retry_profile_read";

// ---- refusal codes and texts of the journal steps ----
inline constexpr std::string_view kCodeValidationFailed = "validation_failed";
inline constexpr std::string_view kCodeApplyFailed = "apply_failed";
inline constexpr std::string_view kCodeTransactionUnavailable = "transaction_unavailable";
inline constexpr std::string_view kCodeConflict = "conflict";
inline constexpr std::string_view kMsgTransactionUnavailable = "could not create transaction record";
inline constexpr std::string_view kMsgKeyConflict = "idempotency key was already used for a different change";
inline constexpr std::string_view kMsgRequiresReview = "previous transaction requires review";

// The unstored transaction of a refusal before Begin: the task, the
// request's key (may be empty), "validate" / "rejected".
models::TaskTransaction RejectedTransaction(std::string_view task, std::string_view idempotency_key);

models::DevicePolicyError Refusal(std::string_view code, std::string_view message);

// How a staged apply goes on after Begin.
enum class TaskStart {
  kProceed,  // a new or untracked task: run the stages on `transaction`
  kReplay,   // the same change was recorded and ended "committed" or
             // "unchanged": answer success with the current state, "changed"
             // false and `transaction` (marked replayed)
  kRefused,  // answer `error`, with `transaction` when present
};

struct StagedTask {
  TaskStart start = TaskStart::kRefused;
  // Absent only when Begin failed.
  std::optional<models::TaskTransaction> transaction;
  // Set exactly for kRefused:
  //  - Begin failed (bad bounds, unreadable or invalid journal, failed
  //    write): "transaction_unavailable", no transaction;
  //  - the key was used for another payload: "conflict", the stored
  //    transaction;
  //  - a replay of a task that did not end committed or unchanged: that
  //    status as the code, "previous transaction requires review", the
  //    stored transaction.
  std::optional<models::DevicePolicyError> error;
};

// Begin, read the way the staged applies answer it. A module that must read
// its state before it looks at a replay's status (the device policy module)
// calls Begin itself and uses ReplayRefusal.
StagedTask StartStagedTask(TaskTransactionJournal& journal, const Context& ctx, std::string_view task,
                           std::string_view idempotency_key, std::string_view payload);

// For a replayed transaction: nothing when it ended "committed" or
// "unchanged", else the refusal with its status as the code.
std::optional<models::DevicePolicyError> ReplayRefusal(const models::TaskTransaction& stored);

}  // namespace tl::journal
