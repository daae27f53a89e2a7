// The store's place as another user would prepare it, and as a careless
// umask leaves it.

#include "quillmere/store_place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace cardwharf::quillmere {
namespace {

using testing::TempDir;

// Where the store of a test goes: `folder` in a home that the other user
// may pass through.
struct Place {
  // home is the test's temporary folder, folder is home/quillmere and path is the store file
  // inside it; the test body fixes all three before a case's make runs, and nothing makes the
  // folder unless make does or Store::open does.
  std::string home, folder, path;
};

// Gives the permission bits of path itself, the setuid, setgid and sticky bits included, without
// following a symbolic link; a failed lstat is recorded as a test failure and the zeroed stat then
// gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

struct StatOf {
  unsigned uid;
  long long size;
};
// Owner and size of path itself, not of what a link points to: the after checks use size 0 to show
// that nothing was written into a refused file, and uid to show that another user's file stayed
// theirs.
StatOf statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned>(st.st_uid), static_cast<long long>(st.st_size)};
}

// mkdir's mode is cut by the umask (0777 under umask 022 gives 0755), so the chmod sets the exact
// mode a case asks for; an ASSERT here returns only from this function, which is why the test body
// checks HasFatalFailure after make.
void makeFolder(const std::string& path, unsigned mode) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Makes an empty file of `mode` at `path` as the user the process runs as.
bool makeFile(const std::string& path, unsigned mode) {
  // O_EXCL never reuses an existing file, and fchmod then gives the exact mode whatever the umask;
  // it returns false instead of asserting so that it can run inside the lambda of asAnotherUser,
  // whose bool result is asserted.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  return ::close(fd) == 0 && ok;
}

// The file is made under the other user's identity, so its owner is that user, as the first case
// checks against testing::kOtherUid.
void makeFileAsAnotherUser(const std::string& path, unsigned mode) {
  ASSERT_TRUE(testing::asAnotherUser([&] { return makeFile(path, mode); })) << path;
}

// A store of this user's, closed.
void makeStore(const std::string& path) {
  // The Store returned is a temporary, destroyed at the end of this statement, so the store is
  // made, written by ensureAccount and closed before the case opens it again.
  Store::open(path, Store::Mode::readWrite)->ensureAccount("ann");
}

// The tail of each refusal message: a refused place is neither read nor written.
std::string neither() {
  return "; it is neither read nor written";
}

// One place to prepare, the mode to open it in, the expected message (none when refusal is null),
// and the checks of the place afterwards; umask is set only around Store::open, so it shapes what
// the store makes, not what make prepared.
struct PlaceCase {
  const char* name;
  bool needsAnotherUser;
  std::function<void(const Place&)> make;
  Store::Mode mode;
  std::function<std::string(const Place&)> refusal;  // nullptr: the store opens
  std::function<void(const Place&)> after;
  mode_t umask = 022;
};

class StorePlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(StorePlaceTest, OnlyAPrivateStoreOfTheUsersOwnIsUsed) {
  const PlaceCase& c = GetParam();
  // A case that makes files owned by another user is skipped where the process cannot act as one.
  if (c.needsAnotherUser && !testing::canActAsAnotherUser()) {
    GTEST_SKIP() << "only root can act as another user";
  }
  TempDir home;
  // Home is set to 0755 whatever mode TempDir gave it, so that the other user may pass through it
  // to reach the folder.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  Place place{home.path(), home.file("quillmere"), home.file("quillmere/store.sqlite3")};
  c.make(place);
  // A fatal assertion inside make only returns from make, so it is caught here before the store is
  // opened.
  ASSERT_FALSE(HasFatalFailure());
  // The umask is process-wide; the previous one is kept and put back right after the open, so that
  // after and later cases are not affected.
  mode_t before = ::umask(c.umask);
  std::string message;
  // The Store returned is dropped, so a store that opens is closed at once; only StoreError is
  // caught, and any other exception fails the test.
  try {
    Store::open(place.path, c.mode);
  } catch (const StoreError& e) {
    message = e.what();
  }
  ::umask(before);
  // With refusal null the expected message is empty: the open must succeed.
  EXPECT_EQ(message, c.refusal ? c.refusal(place) : "");
  // after runs whether the open was refused or not.
  c.after(place);
}

INSTANTIATE_TEST_SUITE_P(
    Places, StorePlaceTest,
    ::testing::Values(
        PlaceCase{.name = "AnotherUsersEmptyStoreInAFolderOthersMayWrite",
                  .needsAnotherUser = true,
                  .make =
                      [](const Place& p) {
                        // The folder is this user's but writable by all, and the store in it
                        // another user's; the store is refused, yet the after check expects the
                        // folder already made 0700.
                        makeFolder(p.folder, 0777);
                        makeFileAsAnotherUser(p.path, 0666);
                      },
                  .mode = Store::Mode::readWrite,
                  .refusal =
                      [](const Place& p) {
                        return "The address book store " + p.path + " belongs to another user" +
                               neither();
                      },
                  .after =
                      [](const Place& p) {
                        EXPECT_EQ(statOf(p.path).size, 0);  // nothing was written into it
                        EXPECT_EQ(statOf(p.path).uid, testing::kOtherUid);
                        EXPECT_EQ(modeOf(p.folder), 0700u);  // the folder is the user's own
                      }},
        PlaceCase{.name = "AnotherUsersFolder",
                  .needsAnotherUser = true,
                  .make =
                      [](const Place& p) {
                        // Home is opened to all only while the other user makes the folder in it,
                        // then put back to 0755.
                        ASSERT_EQ(::chmod(p.home.c_str(), 0777), 0);
                        ASSERT_TRUE(testing::asAnotherUser(
                            [&] { return ::mkdir(p.folder.c_str(), 0777) == 0; }));
                        ASSERT_EQ(::chmod(p.folder.c_str(), 0777), 0);
                        ASSERT_EQ(::chmod(p.home.c_str(), 0755), 0);
                      },
                  .mode = Store::Mode::readWrite,
                  .refusal =
                      [](const Place& p) {
                        return "The address book store " + p.path +
                               " is in a folder that belongs to another user (" + p.folder + ")" +
                               neither();
                      },
                  .after =
                      [](const Place& p) {
                        EXPECT_TRUE(std::filesystem::is_empty(p.folder));
                        // The refused folder keeps its 0777: a place that is not the user's own is
                        // not made private.
                        EXPECT_EQ(modeOf(p.folder), 0777u);
                      }},
        PlaceCase{.name = "AnotherUsersLogBesideTheStore",
                  .needsAnotherUser = true,
                  .make =
                      [](const Place& p) {
                        // The store is made while the folder is private, then the folder is opened
                        // to all so that the other user can put a "-wal" beside it; the refusal
                        // comes even for readOnly.
                        makeFolder(p.folder, 0700);
                        makeStore(p.path);
                        ASSERT_EQ(::chmod(p.folder.c_str(), 0777), 0);
                        makeFileAsAnotherUser(p.path + "-wal", 0666);
                      },
                  .mode = Store::Mode::readOnly,
                  .refusal =
                      [](const Place& p) {
                        return "The address book store " + p.path +
                               " has a file beside it that belongs to another user (" + p.path +
                               "-wal)" + neither();
                      },
                  .after = [](const Place& p) { EXPECT_EQ(statOf(p.path + "-wal").size, 0); }},
        PlaceCase{.name = "AnotherUsersIndexBesideTheStore",
                  .needsAnotherUser = true,
                  .make =
                      [](const Place& p) {
                        // As in the case before, but with a "-shm" file and opened for writing.
                        makeFolder(p.folder, 0700);
                        makeStore(p.path);
                        ASSERT_EQ(::chmod(p.folder.c_str(), 0777), 0);
                        makeFileAsAnotherUser(p.path + "-shm", 0666);
                      },
                  .mode = Store::Mode::readWrite,
                  .refusal =
                      [](const Place& p) {
                        return "The address book store " + p.path +
                               " has a file beside it that belongs to another user (" + p.path +
                               "-shm)" + neither();
                      },
                  .after = [](const Place& p) { EXPECT_EQ(statOf(p.path + "-shm").size, 0); }},
        PlaceCase{
            .name = "AStoreThatIsALink",
            .needsAnotherUser = false,
            .make =
                [](const Place& p) {
                  // The store's data lies in home under another name and is reached through a
                  // symbolic link at the store's path.
                  makeFolder(p.folder, 0700);
                  makeStore(p.home + "/elsewhere.sqlite3");
                  ASSERT_EQ(::symlink((p.home + "/elsewhere.sqlite3").c_str(), p.path.c_str()), 0);
                },
            .mode = Store::Mode::readWrite,
            .refusal =
                [](const Place& p) {
                  return "The address book store " + p.path + " is a symbolic link" + neither();
                },
            .after = [](const Place&) {}},
        PlaceCase{
            .name = "AFolderThatIsALink",
            .needsAnotherUser = false,
            .make =
                [](const Place& p) {
                  // The folder is a symbolic link to home/real; the after check shows nothing was
                  // made in real.
                  makeFolder(p.home + "/real", 0700);
                  ASSERT_EQ(::symlink((p.home + "/real").c_str(), p.folder.c_str()), 0);
                },
            .mode = Store::Mode::readWrite,
            .refusal =
                [](const Place& p) {
                  return "The address book store " + p.path +
                         " is in a folder that is a symbolic link (" + p.folder + ")" + neither();
                },
            .after =
                [](const Place& p) { EXPECT_TRUE(std::filesystem::is_empty(p.home + "/real")); }},
        PlaceCase{.name = "AStoreWithASecondName",
                  .needsAnotherUser = false,
                  .make =
                      [](const Place& p) {
                        // A second hard link in home gives the store's data two names; this is
                        // refused even for reading.
                        makeFolder(p.folder, 0700);
                        makeStore(p.path);
                        ASSERT_EQ(::link(p.path.c_str(), (p.home + "/second-name").c_str()), 0);
                      },
                  .mode = Store::Mode::readOnly,
                  .refusal =
                      [](const Place& p) {
                        return "The address book store " + p.path +
                               " has more than one name (hard links)" + neither();
                      },
                  .after = [](const Place&) {}},
        PlaceCase{.name = "MyStoreOthersMayRead",
                  .needsAnotherUser = false,
                  .make =
                      [](const Place& p) {
                        // Store, "-wal" and folder are all left readable by others (0664, 0644,
                        // 0755); the read-only open still turns them into 0600, 0600 and 0700.
                        makeFolder(p.folder, 0700);
                        makeStore(p.path);
                        ASSERT_TRUE(makeFile(p.path + "-wal", 0644));
                        ASSERT_EQ(::chmod(p.folder.c_str(), 0755), 0);
                        ASSERT_EQ(::chmod(p.path.c_str(), 0664), 0);
                      },
                  .mode = Store::Mode::readOnly,
                  .refusal = nullptr,
                  .after =
                      [](const Place& p) {
                        EXPECT_EQ(modeOf(p.folder), 0700u);
                        EXPECT_EQ(modeOf(p.path), 0600u);
                        EXPECT_EQ(modeOf(p.path + "-wal"), 0600u);
                      }},
        PlaceCase{.name = "MyEmptyStoreMadeUnderUmask022",
                  .needsAnotherUser = false,
                  .make =
                      [](const Place& p) {
                        // An empty file and folder as a umask of 022 leaves them (0644, 0755);
                        // opening for writing makes both private and writes the store into the
                        // file, so its size grows above 0.
                        makeFolder(p.folder, 0755);
                        ASSERT_TRUE(makeFile(p.path, 0644));
                      },
                  .mode = Store::Mode::readWrite,
                  .refusal = nullptr,
                  .after =
                      [](const Place& p) {
                        EXPECT_EQ(modeOf(p.folder), 0700u);
                        EXPECT_EQ(modeOf(p.path), 0600u);
                        EXPECT_GT(statOf(p.path).size, 0);
                      }},
        PlaceCase{.name = "ANewStoreUnderAUmaskThatTakesEverything",
                  .needsAnotherUser = false,
                  .make = [](const Place&) {},
                  .mode = Store::Mode::readWrite,
                  .refusal = nullptr,
                  .after =
                      [](const Place& p) {
                        // Under umask 0777 anything made would get mode 0000; the expected 0700
                        // and 0600 show that the folder and store get their modes whatever the
                        // umask.
                        EXPECT_EQ(modeOf(p.folder), 0700u);
                        EXPECT_EQ(modeOf(p.path), 0600u);
                      },
                  .umask = 0777}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardwharf::quillmere
