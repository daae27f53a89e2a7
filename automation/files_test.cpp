/*
 * Checks that errors keep errno from the failing call, that readAll's limit holds exactly at the
 * file's size, that makePrivateFolders gives 0700 under a hostile umask and stops at a file, and
 * that paths are split at the last slash.
 */
#include "automation/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/temp_dir.h"

namespace cardwharf::automation {
namespace {

using cardwharf::testing::TempDir;

TEST(ErrorTest, TakesErrnoAtTheFailingCallAndWordsIt) {
  Result<FileDescriptor> opened = openFile("/nonexistent/file", O_RDONLY);
  // Changing errno after the call shows that the Error holds open's value, not errno's current
  // one.
  errno = EPERM;  // whatever comes after the failing call
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), ENOENT);
  EXPECT_STREQ(opened.error().call(), "open");
  EXPECT_EQ(opened.error().text(), "No such file or directory");
  EXPECT_EQ(Error::fromSentence("the disk is gone").text(), "the disk is gone");
  EXPECT_EQ(Error::fromSentence("the disk is gone").code(), 0);
}

TEST(FilesTest, ReadsAllUpToALimit) {
  TempDir dir;
  std::string path = dir.write("f", std::string(10000, 'x'));
  Result<FileDescriptor> file = openFile(path, O_RDONLY);
  ASSERT_TRUE(file) << file.error().text();
  Result<std::string> text = readAll(file->get(), 10000);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, std::string(10000, 'x'));

  Result<FileDescriptor> again = openFile(path, O_RDONLY);
  ASSERT_TRUE(again);
  // One byte under the file's size fails while the exact size passed, so the limit is inclusive.
  Result<std::string> tooMuch = readAll(again->get(), 9999);
  ASSERT_FALSE(tooMuch);
  EXPECT_EQ(tooMuch.error().code(), EFBIG);
}

TEST(FilesTest, MakesPrivateFoldersWhateverTheUmask) {
  TempDir dir;
  // With 0277 a plain mkdir at 0700 would leave 0400, so finding 0700 shows the chmod after mkdir
  // took effect.
  mode_t old = ::umask(0277);  // would take the owner's own write permission
  Status made = makePrivateFolders(dir.file("a/b/c"));
  ::umask(old);
  ASSERT_TRUE(made) << made.error().text();
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_TRUE(makePrivateFolders(dir.file("a/b/c")));  // there already

  dir.write("file", "x");
  // stat of "file/d" fails with ENOTDIR, not ENOENT, so the error comes back without any mkdir
  // being tried.
  Status blocked = makePrivateFolders(dir.file("file/d"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), ENOTDIR);
}

TEST(FilesTest, NamesTheFolderAndTheLastPartOfAPath) {
  EXPECT_EQ(folderOf("/a/b"), "/a");
  EXPECT_EQ(folderOf("/b"), "/");
  EXPECT_EQ(folderOf("b"), ".");
  EXPECT_EQ(lastPartOf("/a/b"), "b");
  EXPECT_EQ(lastPartOf("b"), "b");
}

}  // namespace
}  // namespace cardwharf::automation
