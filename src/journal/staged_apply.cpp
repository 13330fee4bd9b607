/*
 * Turns the journal's Begin into the three outcomes every staged apply answers. A failed Begin is
 * a refusal with no transaction, and a reused key is a refusal that carries the stored record. A
 * replay goes on only when the stored task ended committed or unchanged.
 */
#include "journal/staged_apply.h"

namespace tl::journal {

models::TaskTransaction RejectedTransaction(std::string_view task, std::string_view idempotency_key) {
  return models::TaskTransaction{.task = std::string(task),
                                 .idempotency_key = std::string(idempotency_key),
                                 .stage = std::string(kStageValidate),
                                 .status = std::string(kStatusRejected),
                                 .replayed = false,
                                 .recovery_action = ""};
}

models::DevicePolicyError Refusal(std::string_view code, std::string_view message) {
  return models::DevicePolicyError{.code = std::string(code), .message = std::string(message)};
}

std::optional<models::DevicePolicyError> ReplayRefusal(const models::TaskTransaction& stored) {
  // Any other status, such as in_progress or recovery_required, becomes the refusal code, so the
  // client sees exactly where the earlier task stopped.
  if (stored.status == kStatusCommitted || stored.status == kStatusUnchanged) return std::nullopt;
  return Refusal(stored.status, kMsgRequiresReview);
}

StagedTask StartStagedTask(TaskTransactionJournal& journal, const Context& ctx, std::string_view task,
                           std::string_view idempotency_key, std::string_view payload) {
  Result<TaskTransactionBegin> begun = journal.Begin(ctx, task, idempotency_key, payload);
  if (!begun) {
    return StagedTask{.start = TaskStart::kRefused,
                      .transaction = std::nullopt,
                      .error = Refusal(kCodeTransactionUnavailable, kMsgTransactionUnavailable)};
  }
  // The transaction is moved in before the branches, so a refused conflict or replay still carries
  // the stored record, already marked replayed by Begin.
  StagedTask out{.start = TaskStart::kProceed, .transaction = std::move(begun->transaction), .error = std::nullopt};
  if (begun->conflict) {
    out.start = TaskStart::kRefused;
    out.error = Refusal(kCodeConflict, kMsgKeyConflict);
  } else if (begun->replay) {
    out.error = ReplayRefusal(*out.transaction);
    out.start = out.error ? TaskStart::kRefused : TaskStart::kReplay;
  }
  return out;
}

}  // namespace tl::journal
