/*
 * Checks folderPart and intermediatePath against a table of paths, each case naming its path, the
 * folder part expected of it and the intermediate file's path expected beside it. The expectations
 * show the rule: the intermediate path is the folder part, a separator and qmcnvt.cvt, or the bare
 * name when the folder part is empty.
 */
#include "convert/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace cardwharf {
namespace {

// The name becomes the test's name, so it must be unique and usable as a test name.
struct PathCase {
  const char* name;
  const char* path;
  const char* folder;
  const char* intermediate;
};

class PathRulesTest : public ::testing::TestWithParam<PathCase> {};

// One path drives both checks, so each row pins down both results for the same input.
TEST_P(PathRulesTest, FolderPartAndIntermediateFile) {
  const PathCase& c = GetParam();
  EXPECT_EQ(folderPart(c.path), c.folder);
  EXPECT_EQ(intermediatePath(c.path), c.intermediate);
}

// For example, "/data//contacts.csv" keeps "/data//" as its folder, and adding the separator gives
// "/data///qmcnvt.cvt".
INSTANTIATE_TEST_SUITE_P(
    Paths, PathRulesTest,
    ::testing::Values(PathCase{"InAFolder", "/data/contacts.csv", "/data", "/data/qmcnvt.cvt"},
                      PathCase{"AtTheRoot", "/contacts.csv", "/", "//qmcnvt.cvt"},
                      // A name without a folder keeps the intermediate file beside it, in
                      // the current folder.
                      PathCase{"WithoutAFolder", "contacts.csv", "", "qmcnvt.cvt"},
                      PathCase{"Empty", "", "", "qmcnvt.cvt"},
                      PathCase{"InARelativeFolder", "sub/contacts.csv", "sub", "sub/qmcnvt.cvt"},
                      PathCase{"InTheCurrentFolder", "./contacts.csv", ".", "./qmcnvt.cvt"},
                      // A separator that follows another one is kept, as at a root.
                      PathCase{"DoubleSeparatorAtTheRoot", "//contacts.csv", "//", "///qmcnvt.cvt"},
                      PathCase{"DoubleSeparatorInsideAFolder", "/data//contacts.csv", "/data//",
                               "/data///qmcnvt.cvt"},
                      PathCase{"BlanksAndAccents", "/home/ann/My Files/é.csv", "/home/ann/My Files",
                               "/home/ann/My Files/qmcnvt.cvt"},
                      PathCase{"EndsInASeparator", "/data/", "/data", "/data/qmcnvt.cvt"},
                      PathCase{"TheRootItself", "/", "/", "//qmcnvt.cvt"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardwharf
