/*
 * Passes each call on to the inner book when there is one, else answers as a book that takes
 * everything; every posted row is counted.
 */
#include "bench/counting_target.h"

#include "bench/measure.h"

namespace cardwharf::bench {

OpenSessionResult CountingTarget::openSession() {
  return inner_ ? inner_->openSession() : OpenSessionResult::opened;
}

bool CountingTarget::openBook() {
  return inner_ ? inner_->openBook() : true;
}

PostRowResult CountingTarget::postRow(fieldtyp& row) {
  PostRowResult result = inner_ ? inner_->postRow(row) : PostRowResult::complete;
  ++posted;
  if (floor_ != nullptr) {
    // All floor work, queuing included, goes into pausedSeconds so the import can be reported
    // without it.
    auto start = Clock::now();
    pending_.push_back(contactOfRow(row));
    if (pending_.size() == kBlock) {
      floorSeconds += floor_->store(pending_);
      pending_.clear();
    }
    pausedSeconds += seconds(Clock::now() - start);
  }
  return result;
}

void CountingTarget::runEnded() noexcept {
  if (inner_) inner_->runEnded();
}

void CountingTarget::finishFloor() {
  // Stores the last partial block, which may be empty.
  if (floor_ != nullptr) floorSeconds += floor_->store(pending_);
  pending_.clear();
}

}  // namespace cardwharf::bench
