// CountingTarget: the address book of a benchmark's run. It counts the rows
// that reach the address book behind it, or stores nothing when there is
// none. With a floor, it has the floor store the same contacts in blocks,
// taking turns with the book, and keeps the time that took, so that the
// import is timed without it. Belongs to the thread of the run.

#ifndef CARDWHARF_BENCH_COUNTING_TARGET_H_
#define CARDWHARF_BENCH_COUNTING_TARGET_H_

#include <vector>

#include "bench/store_floor.h"
#include "convert/book_target.h"

namespace cardwharf::bench {

class CountingTarget final : public BookTarget {
 public:
  static constexpr std::size_t kBlock = 500;

  // `inner` and `floor` may be null; both must outlive the target.
  CountingTarget(BookTarget* inner, StoreFloor* floor) : inner_(inner), floor_(floor) {}

  OpenSessionResult openSession() override;
  bool openBook() override;
  PostRowResult postRow(fieldtyp& row) override;
  void runEnded() noexcept override;

  // Has the floor store what is left of its last block.
  void finishFloor();

  long posted = 0;
  double floorSeconds = 0;   // the floor's own time
  double pausedSeconds = 0;  // the time the run waited for the floor, within the import

 private:
  BookTarget* inner_;
  StoreFloor* floor_;
  std::vector<FloorContact> pending_;
};

}  // namespace cardwharf::bench

#endif  // CARDWHARF_BENCH_COUNTING_TARGET_H_
