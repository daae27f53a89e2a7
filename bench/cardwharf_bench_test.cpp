// cardwharf-bench's own manners: its plain copy, the speed reference, stays
// in a folder of its own and ends with the export as it was when the run
// began.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "bench/export_generator.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::ProcessResult;
using testing::TempDir;

// Runs cardwharf-bench on `exportPath` with its store in `home`; a run that
// has not ended after a minute is stopped by an alarm.
ProcessResult bench(const std::string& exportPath, const std::string& home,
                    bool cleanerOnly = false) {
  std::vector<std::string> args = {CARDWHARF_BENCH, "--export", exportPath,
                                   "--home",        home,       "--json"};
  if (cleanerOnly) args.push_back("--cleaner-only");
  return testing::runProcess(args, [] { ::alarm(60); });
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CardwharfBenchTest : public ::testing::Test {
 protected:
  CardwharfBenchTest() { env.set("TMPDIR", temporary.path()); }

  TempDir exports, home, temporary;
  testing::ScopedEnv env;
};

TEST_F(CardwharfBenchTest, ThePlainCopyLeavesTheExportsFolderAlone) {
  std::string exportPath = exports.file("export.csv");
  bench::writeExport(exportPath, 200, 0);
  std::string beside = exports.write("export.csv.plain-copy", "someone's file");
  ProcessResult run = bench(exportPath, home.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::smatch copyRate;
  ASSERT_TRUE(std::regex_search(run.out, copyRate, std::regex("\"copy_mb_per_s\": ([0-9.]+)")));
  EXPECT_GT(std::stod(copyRate[1]), 0.0) << "no plain copy was made";
  EXPECT_EQ(testing::readFile(beside), "someone's file");
  EXPECT_EQ(namesIn(exports.path()),
            (std::vector<std::string>{"export.csv", "export.csv.plain-copy", "qmcnvt.cvt"}));
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "the copy was left behind";
}

TEST_F(CardwharfBenchTest, AnExportWithoutEndIsCopiedOnlyAsFarAsItsSize) {
  std::string exportPath = exports.file("export.csv");
  ASSERT_EQ(::symlink("/dev/zero", exportPath.c_str()), 0);
  ProcessResult run = bench(exportPath, home.path(), true);
  EXPECT_EQ(run.exitCode, 0) << "the run did not end by itself: " << run.err;
  EXPECT_NE(run.out.find("\"export_bytes\": 0,"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace
}  // namespace cardwharf
