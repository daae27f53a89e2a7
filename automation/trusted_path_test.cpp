/*
 * Checks openBehindTrustedFolders against real file-system layouts. Each PathCase builds its files
 * and links below a fresh temporary folder and gives back the path to open. The single
 * parameterised test opens that path and compares the error code, whether a descriptor is held,
 * and the trusted flag with the case. Cases that hand a folder or link to another user are skipped
 * unless the test can act as another user. A last test walks a real system path from the root.
 */
#include "automation/trusted_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace cardwharf::automation {
namespace {

using cardwharf::testing::kOtherGid;
using cardwharf::testing::kOtherUid;
using cardwharf::testing::TempDir;

// create_directories applies the umask, so chmod afterwards sets the exact mode, including the
// sticky bit in 01777.
void makeFolder(const std::string& path, unsigned mode) {
  std::filesystem::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// lchown changes a symbolic link itself rather than its target, because the walk judges the link's
// own owner.
void giveAway(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kOtherUid, kOtherGid), 0) << path;
}

struct PathCase {
  const char* name;
  bool needsAnotherUser;
  // Lays out what the case needs below `base` and gives the path to open.
  std::function<std::string(const std::string& base)> make;
  // Compared with the errno code of a failed open, so 0 must go with a held descriptor.
  int error;     // 0: opened
  bool trusted;  // when opened
};

class TrustedPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(TrustedPathTest, OpensOnlyWhatNobodyElseControls) {
  if (GetParam().needsAnotherUser && !testing::canActAsAnotherUser()) {
    GTEST_SKIP() << "only root can make files that belong to another user";
  }
  // The walk starts at the root, so a case that expects trusted also needs every folder above this
  // temporary base to pass.
  TempDir base;
  makeFolder(base.file("mine"), 0755);
  testing::writeFile(base.file("mine/file"), "x");
  std::string path = GetParam().make(base.path());
  // ASSERT_EQ inside makeFolder or giveAway only leaves that helper, so the test stops here before
  // opening a half-built layout.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  Result<TrustedFile> opened = openBehindTrustedFolders(path, O_RDONLY);
  EXPECT_EQ(opened ? 0 : opened.error().code(), GetParam().error)
      << (opened ? "" : opened.error().text());
  // A descriptor must be held exactly when the case expects success.
  EXPECT_EQ(opened && opened->file, GetParam().error == 0);
  if (opened) {
    // trusted is only meaningful for a file that was opened; a refused walk still opens it.
    EXPECT_EQ(opened->trusted, GetParam().trusted);
  }
}

// A file "file" in a new folder `name` of `mode` below `base`.
std::string fileIn(const std::string& base, const std::string& name, unsigned mode) {
  makeFolder(base + "/" + name, mode);
  testing::writeFile(base + "/" + name + "/file", "x");
  return base + "/" + name + "/file";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TrustedPathTest,
    ::testing::Values(
        PathCase{.name = "OwnFolders",
                 .needsAnotherUser = false,
                 .make = [](const std::string& b) { return b + "/mine/file"; },
                 .error = 0,
                 .trusted = true},
        PathCase{.name = "AFolderOthersMayWrite",
                 .needsAnotherUser = false,
                 .make = [](const std::string& b) { return fileIn(b, "open", 0777); },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "AStickyFolderOthersMayWrite",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       // 01777 passes because the sticky bit is checked before S_IWOTH, and "mine"
                       // at 0755 below it belongs to this user, so the whole path stays trusted.
                       makeFolder(b + "/sticky", 01777);
                       return fileIn(b + "/sticky", "mine", 0755);
                     },
                 .error = 0,
                 .trusted = true},
        PathCase{.name = "AnotherUsersFolderBelowAStickyFolder",
                 .needsAnotherUser = true,
                 .make =
                     [](const std::string& b) {
                       // The sticky folder passes, but "theirs" fails the owner check, so the file
                       // opens untrusted.
                       makeFolder(b + "/sticky", 01777);
                       std::string file = fileIn(b + "/sticky", "theirs", 0755);
                       giveAway(b + "/sticky/theirs");
                       return file;
                     },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "AnotherUsersFolder",
                 .needsAnotherUser = true,
                 .make =
                     [](const std::string& b) {
                       std::string file = fileIn(b, "theirs", 0755);
                       giveAway(b + "/theirs");
                       return file;
                     },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "AFolderASharedGroupMayWrite",
                 .needsAnotherUser = true,
                 .make =
                     [](const std::string& b) {
                       std::string file = fileIn(b, "group", 0775);
                       // Group write by kOtherGid, which is not the owner's login group, fails
                       // isPrivateGroup, so the folder does not pass.
                       EXPECT_EQ(::chown((b + "/group").c_str(), ::geteuid(), kOtherGid), 0);
                       return file;
                     },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "AFolderItsOwnersPrivateGroupMayWrite",
                 .needsAnotherUser = false,
                 .make = [](const std::string& b) { return fileIn(b, "private", 0775); },
                 .error = 0,
                 // root's group and a user's group of the same name are private
                 .trusted = isPrivateGroup(::getegid(), ::geteuid())},
        PathCase{.name = "MyLinkOnTheWay",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       EXPECT_EQ(::symlink((b + "/mine").c_str(), (b + "/link").c_str()), 0);
                       return b + "/link/file";
                     },
                 .error = 0,
                 .trusted = true},
        PathCase{.name = "MyRelativeLinkOnTheWay",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       // A relative target is read from the folder that holds the link, and the
                       // "." part is dropped, so link/file walks as mine/file.
                       EXPECT_EQ(::symlink("mine/.", (b + "/link").c_str()), 0);
                       return b + "/link/file";
                     },
                 .error = 0,
                 .trusted = true},
        PathCase{.name = "AnotherUsersLinkOnTheWay",
                 .needsAnotherUser = true,
                 .make =
                     [](const std::string& b) {
                       EXPECT_EQ(::symlink((b + "/mine").c_str(), (b + "/link").c_str()), 0);
                       giveAway(b + "/link");
                       return b + "/link/file";
                     },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "MyLinkIntoAFolderOthersMayWrite",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       fileIn(b, "open", 0777);
                       // The link belongs to this user, but the folder it leads into is 0777, and
                       // enter() judges that folder.
                       EXPECT_EQ(::symlink((b + "/open").c_str(), (b + "/link").c_str()), 0);
                       return b + "/link/file";
                     },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "BackOutOfAFolderOthersMayWrite",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       // Entering "open" clears trusted, and nothing sets it again, so going back
                       // out through ".." still leaves the file untrusted.
                       makeFolder(b + "/open", 0777);
                       return b + "/open/../mine/file";
                     },
                 .error = 0,
                 .trusted = false},
        PathCase{.name = "ALinkAsTheLastPart",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       // The last part is opened with O_NOFOLLOW, so the kernel refuses the link
                       // itself with ELOOP.
                       EXPECT_EQ(::symlink((b + "/mine/file").c_str(), (b + "/mine/link").c_str()),
                                 0);
                       return b + "/mine/link";
                     },
                 .error = ELOOP,
                 .trusted = false},
        PathCase{.name = "LinksInALoop",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       // Each hop prepends the other name again, so links_ climbs past kMaxLinks
                       // (40) on the 41st link and the walk gives ELOOP.
                       EXPECT_EQ(::symlink("two", (b + "/one").c_str()), 0);
                       EXPECT_EQ(::symlink("one", (b + "/two").c_str()), 0);
                       return b + "/one/file";
                     },
                 .error = ELOOP,
                 .trusted = false},
        PathCase{.name = "Missing",
                 .needsAnotherUser = false,
                 .make = [](const std::string& b) { return b + "/mine/none"; },
                 .error = ENOENT,
                 .trusted = false},
        PathCase{.name = "MissingBehindAFolderOthersMayWrite",
                 .needsAnotherUser = false,
                 .make =
                     [](const std::string& b) {
                       // The walk goes on past the 0777 folder, so the real ENOENT comes back
                       // rather than a refusal.
                       makeFolder(b + "/open", 0777);
                       return b + "/open/none";
                     },
                 .error = ENOENT,
                 .trusted = false},
        PathCase{.name = "AFileOnTheWay",
                 .needsAnotherUser = false,
                 .make = [](const std::string& b) { return b + "/mine/file/x"; },
                 .error = ENOTDIR,
                 .trusted = false},
        PathCase{.name = "EndsInDotDot",
                 .needsAnotherUser = false,
                 .make = [](const std::string& b) { return b + "/mine/.."; },
                 .error = EISDIR,
                 .trusted = false},
        PathCase{.name = "Relative",
                 .needsAnotherUser = false,
                 .make = [](const std::string&) { return std::string("mine/file"); },
                 .error = EINVAL,
                 .trusted = false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrustedFolderTest, TheRootAndTheSystemFoldersPass) {
  // On Debian /lib is a link to usr/lib that belongs to root.
  Result<TrustedFile> opened = openBehindTrustedFolders("/lib/os-release", O_RDONLY);
  // Needs that file on the host; the walk follows any link on the way, such as /lib.
  ASSERT_TRUE(opened) << opened.error().text();
  // Every folder and link from / down must belong to root or this user and must not be writable by
  // others.
  EXPECT_TRUE(opened->trusted);
}

}  // namespace
}  // namespace cardwharf::automation
