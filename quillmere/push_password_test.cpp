/*
 * Checks readPasswordFile against real files in a temporary folder. A table of cases sets each
 * file's content and mode, then expects either the password or the exact refusal sentence, with
 * FILE in that sentence standing for the file's path. Two more tests cover a file owned by another
 * user, which needs root to set up and is otherwise skipped, and a folder or a missing path given
 * in place of a file.
 */
#include "quillmere/push_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace cardwharf::quillmere {
namespace {

// One row of the table: what the file holds, its mode, and either the password expected or, when
// password is nullptr, the refusal text that follows "the password file PATH ".
struct FileCase {
  const char* name;
  const char* content;
  mode_t mode;
  const char* password;  // nullptr: refused with `why`
  // Ignored when password is set; each FILE in it is replaced by the file's path before comparing.
  const char* why;
};

class PasswordFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PasswordFile, IsReadOnlyWhenPrivate) {
  const FileCase& c = GetParam();
  testing::TempDir dir;
  std::string path = dir.write("password", c.content);
  // The mode is set after writing, so the mode under test is exact whatever the umask made of the
  // new file.
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  if (c.password != nullptr) {
    EXPECT_EQ(readPasswordFile(path), c.password);
    return;
  }
  // The catch takes std::runtime_error, PushError's base, and only the sentence is compared; a
  // call that returns instead records a failure.
  try {
    (void)readPasswordFile(path);
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    std::string why = c.why;
    // Each FILE in the expected text becomes the path, so "chmod 600 FILE" turns into chmod 600
    // followed by the file's path.
    for (std::size_t at; (at = why.find("FILE")) != std::string::npos;) why.replace(at, 4, path);
    EXPECT_EQ(std::string(e.what()), "the password file " + path + " " + why);
  }
}

// Mode 0400 passes, since only the group and other bits (077) are refused. The last argument names
// each generated test after its row, so a failure shows which case it was.
INSTANTIATE_TEST_SUITE_P(
    Files, PasswordFile,
    ::testing::Values(
        FileCase{.name = "PrivateFirstLineOnly",
                 .content = "s3cret pass\nsecond line\n",
                 .mode = 0600,
                 .password = "s3cret pass",
                 .why = ""},
        FileCase{.name = "PrivateWithCarriageReturn",
                 .content = "s3cret\r\n",
                 .mode = 0400,
                 .password = "s3cret",
                 .why = ""},
        FileCase{.name = "PrivateWithoutLineEnd",
                 .content = "s3cret",
                 .mode = 0600,
                 .password = "s3cret",
                 .why = ""},
        FileCase{
            .name = "GroupMayRead",
            .content = "s3cret\n",
            .mode = 0640,
            .password = nullptr,
            .why = "may be read or changed by others (mode 0640); it is not used: make it private "
                   "with chmod 600 FILE"},
        FileCase{
            .name = "EverybodyMayRead",
            .content = "s3cret\n",
            .mode = 0644,
            .password = nullptr,
            .why = "may be read or changed by others (mode 0644); it is not used: make it private "
                   "with chmod 600 FILE"},
        FileCase{
            .name = "OthersMayWrite",
            .content = "s3cret\n",
            .mode = 0602,
            .password = nullptr,
            .why = "may be read or changed by others (mode 0602); it is not used: make it private "
                   "with chmod 600 FILE"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(PasswordFileOf, AnotherUserIsRefused) {
  // Giving a file to another uid needs root; without it the test is skipped rather than failed.
  if (!testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  std::string path = dir.write("password", "s3cret\n");
  // Mode 0600 comes first, so the owner check is the only reason left to refuse the file.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
  try {
    (void)readPasswordFile(path);
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the password file " + path + " belongs to another user; it is not used");
  }
}

TEST(PasswordFileOf, AFolderOrAMissingFileIsRefused) {
  testing::TempDir dir;
  // A folder can be opened for reading but fails the plain-file check; here only the throw is
  // checked.
  EXPECT_THROW((void)readPasswordFile(dir.path()), std::runtime_error);
  try {
    (void)readPasswordFile(dir.file("none"));
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    // The words in brackets are the system's message for the failed open, taken from the error's
    // text().
    EXPECT_EQ(std::string(e.what()), "the password file " + dir.file("none") +
                                         " cannot be read (No such file or directory)");
  }
}

}  // namespace
}  // namespace cardwharf::quillmere
