/*
 * Implements the scripted target: each call is written to the log when one was given, counted
 * where a counter exists, and answers with what the test set; postRow numbers rows from 1 through
 * posts_, so failOnRow and fieldsMissingOnRows name the same rows.
 */
#include "convert/testing/scripted_book_target.h"

#include "convert/automation_failure.h"

namespace cardwharf::testing {

void ScriptedBookTarget::note(const char* call) {
  if (log_ != nullptr) log_->push_back(call);
}

OpenSessionResult ScriptedBookTarget::openSession() {
  note("openSession");
  ++openSessionCalls;
  return sessionResult;
}

bool ScriptedBookTarget::openBook() {
  note("openBook");
  ++openBookCalls;
  if (openBookFailure) throw AutomationFailure(*openBookFailure);
  return bookResult;
}

PostRowResult ScriptedBookTarget::postRow(fieldtyp& row) {
  note("postRow");
  // posts_ counts the failed row too but the row is never kept, so rows holds one fewer than
  // posts_ after a failure; failOnRow 0 never matches.
  if (++posts_ == failOnRow) throw AutomationFailure(postFailure);
  if (onPost) onPost(row);
  rows.push_back(row);
  return fieldsMissingOnRows.count(posts_) != 0 ? PostRowResult::fieldsMissing
                                                : PostRowResult::complete;
}

void ScriptedBookTarget::runEnded() noexcept {
  note("runEnded");
  ++runEndedCalls;
  if (onRunEnded) onRunEnded();
}

}  // namespace cardwharf::testing
