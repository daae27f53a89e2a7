// The intermediate file between programs: two conversions in one folder at
// once each import their own export; a conversion killed during its copy
// leaves a copy that the next conversion in that folder removes; a copy that
// a live conversion is writing is never touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "bench/export_generator.h"
#include "systemtest/whole_program.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::copiesIn;
using testing::TempDir;

// Waits until a copy of the intermediate file in `folder` has bytes in it
// (its run has begun to write it, which it does only once it holds it),
// while `pid` lives; false when the program ended first.
bool waitForACopy(const std::string& folder, pid_t pid) {
  for (;;) {
    for (const std::string& copy : copiesIn(folder)) {
      std::error_code ec;
      if (std::filesystem::file_size(folder + "/" + copy, ec) > 0 && !ec) return true;
    }
    if (testing::endedProcess(pid)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int exitCodeOf(pid_t pid) {
  return testing::waitForProcess(pid).exitCode;
}

TEST(IntermediateCopyTest, TwoProgramsInOneFolderEachPostTheirOwnExport) {
  TempDir shared;
  std::string first = shared.file("first.csv");
  std::string second = shared.file("second.csv");
  bench::writeExport(first, 1500, 0);
  bench::writeExport(second, 1700, 0);
  std::vector<std::string> firstNames = testing::expectedNames(first);
  std::vector<std::string> secondNames = testing::expectedNames(second);
  for (int round = 0; round < 6; ++round) {
    TempDir homeOne, homeTwo;
    pid_t one = testing::startBench({"--export", first, "--home", homeOne.path()});
    pid_t two = testing::startBench({"--export", second, "--home", homeTwo.path()});
    EXPECT_EQ(exitCodeOf(one), 0) << "round " << round;
    EXPECT_EQ(exitCodeOf(two), 0) << "round " << round;
    std::vector<std::string> got;
    for (const auto& e : testing::storedEntries(homeOne.path())) got.push_back(e.name);
    ASSERT_EQ(got, firstNames) << "round " << round;
    got.clear();
    for (const auto& e : testing::storedEntries(homeTwo.path())) got.push_back(e.name);
    ASSERT_EQ(got, secondNames) << "round " << round;
  }
  EXPECT_TRUE(copiesIn(shared.path()).empty());
}

TEST(IntermediateCopyTest, ACopyLeftByAKilledRunIsRemovedByTheNextRun) {
  TempDir folder, home;
  std::string big = folder.file("big.csv");
  std::string small = folder.file("small.csv");
  bench::writeExport(big, 0, 120u << 20);
  bench::writeExport(small, 5, 0);
  std::mt19937 random(7);
  int killedDuringTheCopy = 0;
  for (int round = 0; round < 4; ++round) {
    pid_t pid = testing::startBench({"--export", big, "--home", home.path(), "--cleaner-only"});
    if (!waitForACopy(folder.path(), pid)) continue;  // done before it was seen
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    ::kill(pid, SIGKILL);
    testing::waitForProcess(pid);
    if (!copiesIn(folder.path()).empty()) ++killedDuringTheCopy;
  }
  EXPECT_GT(killedDuringTheCopy, 0);
  testing::BenchRun next = testing::runBench({"--export", small, "--home", home.path()});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.contacts, 5);
  EXPECT_TRUE(copiesIn(folder.path()).empty());
}

TEST(IntermediateCopyTest, ACopyThatALiveRunWritesIsNeverTouched) {
  TempDir folder, homeOne, homeTwo;
  std::string big = folder.file("big.csv");
  std::string small = folder.file("small.csv");
  std::uint64_t contacts = bench::writeExport(big, 0, 60u << 20);
  bench::writeExport(small, 5, 0);
  pid_t live = testing::startBench({"--export", big, "--home", homeOne.path(), "--cleaner-only"});
  ASSERT_TRUE(waitForACopy(folder.path(), live));
  ::kill(live, SIGSTOP);  // held in the middle of its copy
  std::vector<std::string> copies = copiesIn(folder.path());

  testing::BenchRun other = testing::runBench({"--export", small, "--home", homeTwo.path()});
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.contacts, 5);
  for (const std::string& copy : copies) {
    EXPECT_TRUE(std::filesystem::exists(folder.file(copy))) << copy;
  }
  ::kill(live, SIGCONT);
  EXPECT_EQ(exitCodeOf(live), 0);
  EXPECT_TRUE(copiesIn(folder.path()).empty());
  // The live run finished its own copy and put it in place.
  EXPECT_EQ(testing::expectedNames(folder.file("qmcnvt.cvt")).size(), contacts);
}

}  // namespace
}  // namespace cardwharf
