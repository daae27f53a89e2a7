#include "convert/pass_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "convert/testing/manual_clock.h"
#include "convert/testing/recording_display.h"

namespace cardwharf {
namespace {

using std::chrono::milliseconds;
using testing::ManualClock;
using testing::RecordingDisplay;
using Log = std::vector<std::string>;

const std::string kStatus = "Converting to Quillmere, please wait.";

struct PercentCase {
  const char* name;
  std::uint64_t done;
  std::uint64_t total;
  const char* shown;
};

class ProgressTextTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(ProgressTextTest, FollowsTheStatusWithTheWholePercentDone) {
  const PercentCase& c = GetParam();
  EXPECT_EQ(PassPacer::progressText(kStatus, c.done, c.total), kStatus + " " + c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ProgressTextTest,
    ::testing::Values(
        PercentCase{.name = "Nothing", .done = 0, .total = 1000, .shown = "0%"},
        PercentCase{.name = "RoundedDown", .done = 999, .total = 1000, .shown = "99%"},
        PercentCase{.name = "ThirtySeven", .done = 37, .total = 100, .shown = "37%"},
        PercentCase{.name = "All", .done = 1000, .total = 1000, .shown = "100%"},
        PercentCase{.name = "MoreThanAll", .done = 1001, .total = 1000, .shown = "100%"},
        PercentCase{.name = "EmptyFile", .done = 0, .total = 0, .shown = "100%"},
        PercentCase{
            .name = "HugeFile", .done = UINT64_MAX / 2, .total = UINT64_MAX, .shown = "49%"}),
    [](const auto& info) { return std::string(info.param.name); });

class PassPacerTest : public ::testing::Test {
 public:
  // Steps a pass of `steps` pieces of work, each taking `each` on the clock,
  // through a total of `steps` bytes.
  void runPass(int steps, milliseconds each, const Pacing& pacing = {}) {
    PassPacer pacer(display, clock, pacing, kStatus);
    for (int i = 0; i < steps; ++i) {
      clock.advance(each);
      pacer.step(static_cast<std::uint64_t>(i + 1), static_cast<std::uint64_t>(steps));
    }
  }

  // Records when the window handled its events and which progress texts
  // it showed, in order.
  RecordingDisplay display;
  ManualClock clock;
};

TEST_F(PassPacerTest, AShortPassLetsEventsThroughAndShowsNoFigure) {
  runPass(9, milliseconds(100));  // 0.9 s
  EXPECT_EQ(display.log, Log(9, "processPendingEvents"));
}

TEST_F(PassPacerTest, EventsComeEveryIntervalAndNotMoreOften) {
  runPass(100, milliseconds(10));  // 1 s in steps of a hundredth
  int events = 0;
  for (const std::string& entry : display.log) events += entry == "processPendingEvents";
  EXPECT_EQ(events, 20);  // every 50 ms
}

TEST_F(PassPacerTest, ALongPassShowsItsPercentAfterASecondAtMostTenTimesASecond) {
  // Ten seconds in hundredths, through 1000 bytes: the figure changes at
  // every step, but may show only every tenth of a second.
  runPass(1000, milliseconds(10));
  std::vector<std::string> shown;
  for (const std::string& entry : display.log) {
    if (entry.rfind("setStatus(", 0) == 0) shown.push_back(entry);
  }
  ASSERT_EQ(shown.size(), 91u);                                // at 1.0 s, 1.1 s, ... 10.0 s
  EXPECT_EQ(shown.front(), "setStatus(" + kStatus + " 10%)");  // 100 of 1000 bytes
  EXPECT_EQ(shown[1], "setStatus(" + kStatus + " 11%)");
  EXPECT_EQ(shown.back(), "setStatus(" + kStatus + " 100%)");
  EXPECT_EQ(display.status, kStatus + " 100%");
}

TEST_F(PassPacerTest, AnUnchangedFigureIsNotShownAgain) {
  Pacing pacing;
  pacing.eventInterval = milliseconds(1000000);
  PassPacer pacer(display, clock, pacing, kStatus);
  for (int i = 0; i < 50; ++i) {
    clock.advance(milliseconds(200));
    pacer.step(i < 30 ? 500 : 600, 1000);
  }
  EXPECT_EQ(display.log, (Log{"setStatus(" + kStatus + " 50%)", "setStatus(" + kStatus + " 60%)"}));
}

TEST_F(PassPacerTest, SlowEventsStartTheNextIntervalWhenTheyAreDone) {
  // Handling the events takes 40 ms of the clock; the next ones come after
  // 50 ms more of work, not 10 ms after the handling ended.
  display.onPendingEvents = [&] { clock.advance(milliseconds(40)); };
  runPass(30, milliseconds(10));  // 300 ms of work
  int events = 0;
  for (const std::string& entry : display.log) events += entry == "processPendingEvents";
  EXPECT_EQ(events, 6);
}

TEST_F(PassPacerTest, WhenDisabledItDoesNothingAndReadsNoClock) {
  Pacing pacing;
  pacing.enabled = false;
  runPass(1000, milliseconds(10), pacing);
  EXPECT_TRUE(display.log.empty());
  EXPECT_EQ(clock.readings, 0);
}

}  // namespace
}  // namespace cardwharf
