/*
 * Tests CardFolder directly and through the quillmere vcard command with --dir. The direct tests
 * check that a card replaces a link rather than writing through it, that other files stay, that
 * the file and a new folder get private modes, and that each failure gives its sentence and leaves
 * nothing behind. The command test checks that the folder holds exactly the cards of the
 * standard-output stream, one file per UID, and that a second run replaces the same files.
 */
#include "quillmere/card_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "quillmere/entry_uid.h"
#include "quillmere/testing/quillmere_home.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using quillmere::CardFolder;
using testing::ProcessResult;
using testing::runProcess;

// The names and contents of the files in `folder`.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  // Entries that are not regular files show as "(not a file)" instead of their contents.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    files[e.path().filename().string()] =
        e.is_regular_file() ? testing::readFile(e.path().string()) : "(not a file)";
  }
  return files;
}

TEST(CardFolderTest, WritesEachCardWholeUnderItsUidAndLeavesOtherFilesAlone) {
  testing::TempDir dir;
  std::string folder = dir.file("cards");
  std::string uid = quillmere::randomUid().value();
  std::string other = quillmere::randomUid().value();
  std::filesystem::create_directory(folder);
  testing::writeFile(folder + "/notes.txt", "mine");
  testing::writeFile(folder + "/" + other + ".vcf", "an older card of another entry");
  // A link where the card goes is replaced, never written through.
  testing::writeFile(dir.file("target"), "not to be touched");
  // A symbolic link stands where the card goes. The checks after the write show it was replaced
  // and its target kept.
  std::filesystem::create_symlink(dir.file("target"), folder + "/" + uid + ".vcf");
  {
    automation::Result<CardFolder> cards = CardFolder::open(folder);
    ASSERT_TRUE(cards.ok()) << cards.error().text();
    ASSERT_TRUE(cards->write(uid, "BEGIN:VCARD\r\nEND:VCARD\r\n").ok());
    ASSERT_TRUE(cards->finish().ok());
  }
  std::map<std::string, std::string> files = filesIn(folder);
  // An exact match also proves that no temporary file was left behind.
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{{"notes.txt", "mine"},
                                                {other + ".vcf", "an older card of another entry"},
                                                {uid + ".vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n"}}));
  EXPECT_EQ(testing::readFile(dir.file("target")), "not to be touched");
  struct stat st;
  // lstat, not stat, so the entry itself is checked rather than what a link points to: it must be
  // a regular file with mode 0600.
  ASSERT_EQ(::lstat((folder + "/" + uid + ".vcf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CardFolderTest, ANewFolderIsPrivate) {
  testing::TempDir dir;
  ASSERT_TRUE(CardFolder::open(dir.file("new")).ok());
  struct stat st;
  ASSERT_EQ(::stat(dir.file("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

struct FolderFailure {
  const char* label;
  // The label names the test case; message is the expected error text.
  std::function<std::string(const testing::TempDir&)> folder;  // makes it, gives its path
  std::string uid;
  std::string message;  // the folder's path written as FOLDER
};

class CardFolderFailureTest : public ::testing::TestWithParam<FolderFailure> {};

TEST_P(CardFolderFailureTest, SaysWhyAndLeavesNothingBehind) {
  testing::TempDir dir;
  std::string folder = GetParam().folder(dir);
  automation::Result<CardFolder> cards = CardFolder::open(folder);
  // When open fails, its error takes the place of the write's, so one list of cases covers both
  // calls.
  automation::Status written = cards ? cards->write(GetParam().uid, "card") : cards.error();
  ASSERT_FALSE(written.ok()) << "written";
  std::string message = written.error().text();
  // The temporary path is replaced by FOLDER, so the expected messages do not depend on where the
  // temporary directory lies.
  if (std::size_t at = message.find(folder); at != std::string::npos) {
    message.replace(at, folder.size(), "FOLDER");
  }
  EXPECT_EQ(message, GetParam().message);
  // Wherever the folder exists after the failure, it must be empty. In the refused-UID case open
  // has just made it, so write left no file.
  if (std::filesystem::is_directory(folder)) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) ADD_FAILURE() << e.path();
  }
}

// A plain file in the folder's place fails at open. A missing folder above fails at mkdir. A
// path-like UID passes open and is refused by write.
INSTANTIATE_TEST_SUITE_P(
    Folders, CardFolderFailureTest,
    ::testing::Values(
        FolderFailure{"AFileInTheWay",
                      [](const testing::TempDir& d) { return d.write("file", "x"); },
                      "0f1e2d3c-4b5a-4697-8877-665544332211",
                      "Cannot open the folder FOLDER: Not a directory"},
        FolderFailure{"NoFolderAbove",
                      [](const testing::TempDir& d) { return d.file("none/cards"); },
                      "0f1e2d3c-4b5a-4697-8877-665544332211",
                      "Cannot make the folder FOLDER: No such file or directory"},
        FolderFailure{"AUidThatIsAPath", [](const testing::TempDir& d) { return d.file("cards"); },
                      "../../outside",
                      "An entry has an identifier that cannot name a file: ../../outside"}),
    [](const auto& info) { return std::string(info.param.label); });

class CardFolderCommandTest : public testing::QuillmereHome {
 protected:
  ProcessResult quillmere(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLMERE_COMMAND);
    return runProcess(args);
  }
};

TEST_F(CardFolderCommandTest, OneFilePerCardTheSameFilesAgain) {
  {
    // Book "B" gets four entries, two named "Ann", one "Bob" and one with an empty name. Only
    // Bob's comment ends in a bell character, a control character that vCard cannot hold.
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readWrite);
    std::int64_t book = store->addBook(store->ensureAccount(testing::currentLogin()), "B");
    for (const char* name : {"Ann", "Bob", "Ann", ""}) {
      store->addField(store->addEntry(book, name), "Comments", 1,
                      std::string(name) == "Bob" ? "two\nlines\a" : "two\nlines");
    }
  }
  std::string folder = home.file("cards");
  ProcessResult r = quillmere({"vcard", "B", "--dir", folder});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The count is of cards, not names: the two entries named "Ann" give two files.
  EXPECT_EQ(r.out, "Wrote 4 cards into " + folder + "\n");
  // As on standard output, what a card has no place for is told.
  EXPECT_EQ(r.err,
            "quillmere: left out 1 control character from card 2 (\"Bob\"), which vCard has no "
            "place for\n");
  std::map<std::string, std::string> first = filesIn(folder);

  // The stream holds the same cards, in the book's order.
  std::string stream = quillmere({"vcard", "B"}).out;
  std::string joined;
  std::size_t at = 0;
  // "UID:urn:uuid:" is 13 characters, so the 36 that follow are the UID. The files, joined in the
  // order their UIDs appear in the stream, must equal the stream byte for byte.
  while ((at = stream.find("UID:urn:uuid:", at)) != std::string::npos) {
    std::string uid = stream.substr(at + 13, 36);
    ASSERT_EQ(first.count(uid + ".vcf"), 1u) << uid;
    joined += first[uid + ".vcf"];
    at += 13;
  }
  EXPECT_EQ(joined, stream);
  // Four files for four entries, although two share a name: the files are named by UID.
  EXPECT_EQ(first.size(), 4u);

  // Writing again as vCard 3.0 into the same folder leaves the same names and no extra files, and
  // every card now says VERSION:3.0. Each entry keeps its UID from one run to the next, and its
  // file is replaced.
  r = quillmere({"vcard", "B", "--version", "3.0", "--dir", folder});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> again = filesIn(folder);
  ASSERT_EQ(again.size(), first.size());
  for (const auto& [name, card] : again) {
    EXPECT_EQ(first.count(name), 1u) << name;
    EXPECT_NE(card.find("VERSION:3.0\r\n"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace cardwharf
