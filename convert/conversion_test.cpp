/*
 * Runs whole conversions through Conversion::Button1Click and checks what the display's log, the
 * posted rows and the folder hold afterwards. The fixture ties one Conversion to a temporary
 * folder, a recording display, a scripted address book that logs into the display's log, a file
 * system that can fail chosen calls, and a clock that moves only when a test moves it; run sets
 * the file box's text and clicks. Parameterised suites cover every way a run can stop, which lines
 * of a file become contacts, and the count of entries lacking fields. The single tests cover
 * reentrant clicks, pacing, failed reads and closes, protection of files at the intermediate name,
 * and byte-for-byte agreement with the reference cleaner.
 */
#include "convert/conversion.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert/automation_failure.h"
#include "convert/testing/export_builder.h"
#include "convert/testing/faulty_file_system.h"
#include "convert/testing/manual_clock.h"
#include "convert/testing/recording_display.h"
#include "convert/testing/reference_cleaner.h"
#include "convert/testing/scripted_book_target.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::contactLine;
using testing::exportHeading;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::ManualClock;
using testing::readFile;
using testing::RecordingDisplay;
using testing::referenceClean;
using testing::ScriptedBookTarget;
using testing::TempDir;
using Log = std::vector<std::string>;

const std::string kCrLf = "\r\n";

// Lists /proc/self/fd, so this works only where that folder exists. The iterator's own descriptor
// may be counted too, so only a difference between two counts means anything, and that is how the
// tests use it.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The names in `folder`, sorted.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The export of two contacts, the second with a two-line address.
std::string twoContacts() {
  return exportHeading() + kCrLf + contactLine({{16, "Ann"}, {24, "Smith"}, {5, "Oslo"}}) + kCrLf +
         contactLine({{16, "Bob"}, {24, "Jones"}, {11, "1 Main St\r\nFlat 2"}}) + kCrLf;
}

class ConversionTest : public ::testing::Test {
 public:
  // A fixed executable path, so progDir can be compared with its folder part, /opt/cardwharf/bin.
  ConversionTest() { fs.setExecutablePath("/opt/cardwharf/bin/cardwharf"); }

  // Runs one conversion of the file box's text `name`.
  void run(const std::string& name) {
    display.name = name;
    conversion.Button1Click();
  }

  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    // Columns 16 and 24 joined by a space. A row without column 24 gives a trailing space, as in
    // "P0 ".
    for (const fieldtyp& row : target.rows) names.push_back(row[16] + " " + row[24]);
    return names;
  }

  TempDir dir;
  RecordingDisplay display;
  // The target writes its calls into the display's log, so one log shows the display calls and the
  // address-book calls in their order.
  ScriptedBookTarget target{&display.log};
  FaultyFileSystem fs;
  // Stands still unless a test moves it: a run takes no time, and its log
  // holds no pacing of its own.
  ManualClock clock;
  // Declared last, so everything it holds references to is built first and destroyed after it.
  Conversion conversion{display, target, fs, clock};
};

// The calls of a whole run from the copy to the import's loop. fileName appears again because the
// copy takes its path from the file box, and the single processPendingEvents is the one that
// DelEmbCRLF makes before copying.
const Log kCleanerAndImport = {
    "fileName",
    "setBusy(true)",
    "setStatus(Removing embedded CR/LF pairs, please wait.)",
    "processPendingEvents",
    "setStatus(Closing temp file)",
    "setStatus(Preparing to import, please wait.)",
    "setStatus(Opening temp file.)",
    "setStatus(Converting to Quillmere, please wait.)",
    "setBusy(true)",
};

// Joins the parts in the order given.
Log concat(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ConversionTest, AWholeRunPostsEveryContactInOrder) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  run(exportPath);

  // After the import's setBusy(true) come one postRow per contact, the idle display, and last
  // runEnded from the run's end guard.
  EXPECT_EQ(display.log,
            concat({{"fileName", "openSession", "openBook"},
                    kCleanerAndImport,
                    {"postRow", "postRow", "setBusy(false)", "setStatus(&Convert)", "runEnded"}}));
  ASSERT_EQ(target.rows.size(), 2u);
  EXPECT_EQ(target.rows[0][5], "Oslo");
  EXPECT_EQ(target.rows[1][11], "1 Main St\nFlat 2");  // the quoted line break is kept
  EXPECT_EQ(postedNames(), (std::vector<std::string>{"Ann Smith", "Bob Jones"}));
  EXPECT_EQ(display.status, "&Convert");
  EXPECT_FALSE(display.busy);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_FALSE(display.closeRequested);
  // The folder part of the path set in the fixture's constructor.
  EXPECT_EQ(conversion.progDir(), "/opt/cardwharf/bin");
  // The intermediate file stays, cleaned, beside the export; the export is untouched.
  EXPECT_EQ(readFile(dir.file("qmcnvt.cvt")), referenceClean(twoContacts()));
  EXPECT_EQ(readFile(exportPath), twoContacts());
}

// How each way out of a run leaves the display and the files.
struct WayOut {
  const char* name;
  // Runs before the export is opened and may change the fixture or the export's name, which is
  // passed by reference so that a case can point the run elsewhere.
  std::function<void(ConversionTest&, std::string& exportName)> arrange;
  Log tail;  // the log after the calls that every run makes first
  // False for the cases that stop at the export's open, before openSession is called.
  bool sessionOpened = true;
  // A run that stops before the copy never sets a status, so the display keeps its first text,
  // kInitial.
  std::string status = "&Convert";
  bool busy = false;
  // True where the run asks the window to close: no session, no book, or no copy could be made.
  bool closeRequested = false;
  // ProgDir is set only after openSession has succeeded, so the cases that stop at the export or
  // the session leave it empty.
  bool progDirSet = true;
  // Whether qmcnvt.cvt exists beside the export once the run has ended.
  bool intermediateWritten = false;
};

class WayOutTest : public ConversionTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WayOutTest, EndsAsTheRunSays) {
  const WayOut& w = GetParam();
  std::string exportName = dir.write("contacts.csv", twoContacts());
  // Arranged after the export is written, so a case may remove the export, replace it or rewrite
  // its bytes.
  w.arrange(*this, exportName);
  // Counted after the arrangement and just before the run, so the comparison sees only the
  // descriptors that the run itself leaves open.
  int descriptors = openDescriptors();
  run(exportName);

  // Every run reads the file box first. The case's tail carries the log up to runEnded, which the
  // run's end guard adds on every way out.
  Log expected = {"fileName"};
  if (w.sessionOpened) expected.push_back("openSession");
  expected.insert(expected.end(), w.tail.begin(), w.tail.end());
  expected.push_back("runEnded");
  EXPECT_EQ(display.log, expected);
  EXPECT_EQ(display.status, w.status);
  EXPECT_EQ(display.busy, w.busy);
  EXPECT_EQ(display.closeRequested, w.closeRequested);
  EXPECT_EQ(conversion.progDir().empty(), !w.progDirSet);
  EXPECT_EQ(std::filesystem::exists(dir.file("qmcnvt.cvt")), w.intermediateWritten);
  EXPECT_TRUE(target.rows.empty());
  EXPECT_EQ(openDescriptors(), descriptors);  // nothing is left open
  // The run must have taken every failure's code, so none is left waiting for the next run.
  EXPECT_EQ(conversion.files().pendingError(), 0);
  // Nothing but the export, and the intermediate file where it was written.
  EXPECT_EQ(folderEntries(dir.path()).size(), w.intermediateWritten ? 2u : 1u);
}

// The status before any run has set one.
const std::string kInitial = "&Convert File";

// The calls of a run that gets through its copy, and of one that gets as far
// as the import's open.
const Log kThroughTheCopy = {"openBook",
                             "fileName",
                             "setBusy(true)",
                             "setStatus(Removing embedded CR/LF pairs, please wait.)",
                             "processPendingEvents",
                             "setStatus(Closing temp file)"};
// A copy that ends with no value left open goes on to these two statuses before ImportOutlook
// opens the copy.
const Log kToTheImportsOpen =
    concat({kThroughTheCopy,
            {"setStatus(Preparing to import, please wait.)", "setStatus(Opening temp file.)"}});
// What a run that ends with its window open does once it has said why.
const Log kIdle = {"setBusy(false)", "setStatus(&Convert)"};

// The cases that stop at the session, the book or the copy's creation use showErrorAndClose, which
// does not go idle: OutputCannotBeRenamed therefore ends busy, with Closing temp file still shown.
// Failures during the copy itself (read, write, close, size) are not shown then: the cut copy is
// discarded, and the import's open reports it as Unable to open file qmcnvt.cvt.
INSTANTIATE_TEST_SUITE_P(
    Runs, WayOutTest,
    ::testing::Values(
        WayOut{.name = "MissingExport",
               .arrange = [](ConversionTest&, std::string& e) { e += ".missing"; },
               .tail = {"showError(Unable to open import file.)"},
               .sessionOpened = false,
               .status = kInitial,
               .progDirSet = false},
        WayOut{.name = "EmptyFileBox",
               .arrange = [](ConversionTest&, std::string& e) { e.clear(); },
               .tail = {"showError(Unable to open import file.)"},
               .sessionOpened = false,
               .status = kInitial,
               .progDirSet = false},
        WayOut{.name = "ExportIsAFolder",
               .arrange =
                   [](ConversionTest&, std::string& e) {
                     // A folder stands at the export's name. Opening it fails like a missing file,
                     // so the run never reaches the session.
                     std::filesystem::remove(e);
                     ::mkdir(e.c_str(), 0700);
                   },
               .tail = {"showError(Unable to open import file.)"},
               .sessionOpened = false,
               .status = kInitial,
               .progDirSet = false},
        WayOut{
            .name = "SessionNotCreated",
            .arrange = [](ConversionTest& t,
                          std::string&) { t.target.sessionResult = OpenSessionResult::notCreated; },
            .tail = {"showError(Unable to create OLE link to Quillmere!)", "closeMainWindow"},
            .status = kInitial,
            .closeRequested = true,
            .progDirSet = false},
        WayOut{.name = "LoginFailed",
               .arrange =
                   [](ConversionTest& t, std::string&) {
                     // Unlike NoBook, a failed login ends the run before ProgDir is set.
                     t.target.sessionResult = OpenSessionResult::loginFailed;
                   },
               .tail = {"showError(Unable to access Quillmere!)", "closeMainWindow"},
               .status = kInitial,
               .closeRequested = true,
               .progDirSet = false},
        WayOut{.name = "NoBook",
               .arrange = [](ConversionTest& t, std::string&) { t.target.bookResult = false; },
               .tail = {"openBook", "showError(Unable to access or create address book!)",
                        "closeMainWindow"},
               .status = kInitial,
               .closeRequested = true},
        WayOut{.name = "OutputCannotBeCreated",
               .arrange = [](ConversionTest& t,
                             std::string&) { t.fs.failOn(FsOp::createUnique, 1, EACCES); },
               .tail = {"openBook", "fileName", "showError(Unable to create output file!)",
                        "closeMainWindow"},
               .status = kInitial,
               .closeRequested = true},
        WayOut{.name = "OutputCannotBeRenamed",
               .arrange = [](ConversionTest& t,
                             std::string&) { t.fs.failOn(FsOp::rename, 1, EACCES); },
               .tail = concat({kThroughTheCopy,
                               {"showError(Unable to create output file!)", "closeMainWindow"}}),
               .status = "Closing temp file",
               .busy = true,
               .closeRequested = true},
        // The export ends inside a quoted value: nothing is posted, and the
        // message names the line on which that value began.
        WayOut{.name = "ExportEndsInsideAQuotedValue",
               .arrange =
                   [](ConversionTest& t, std::string&) {
                     t.dir.write("contacts.csv", twoContacts() + "\"Open\r\nvalue,\r\n");
                   },
               .tail = concat({kThroughTheCopy,
                               {"showError(Unable to read import file: the quoted value that "
                                "begins on line 5 is not closed.)"},
                               kIdle})},
        // The copy cannot be read back: the copy is thrown away.
        WayOut{.name = "IntermediateCannotBeOpened",
               .arrange = [](ConversionTest& t,
                             std::string&) { t.fs.failOn(FsOp::duplicate, 1, EMFILE); },
               .tail = concat(
                   {kToTheImportsOpen, {"showError(Unable to open file qmcnvt.cvt.)"}, kIdle})},
        WayOut{
            .name = "IntermediateEndCannotBeFound",
            .arrange = [](ConversionTest& t, std::string&) { t.fs.failOn(FsOp::readAt, 1, EIO); },
            .tail =
                concat({kToTheImportsOpen, {"showError(Unable to open file qmcnvt.cvt.)"}, kIdle}),
            .intermediateWritten = true},
        WayOut{.name = "HeadingCannotBeRead",
               .arrange =
                   [](ConversionTest& t, std::string&) {
                     // The failed read cuts the heading's read, which is reported as a read
                     // failure and not as an open failure, after the copy has been written.
                     t.fs.failOn(FsOp::readAt, 2, EIO);  // after the look at the file's end
                   },
               .tail = concat(
                   {kToTheImportsOpen, {"showError(Unable to read file qmcnvt.cvt.)"}, kIdle}),
               .intermediateWritten = true},
        // A failed read of the export ends the copy; the cut copy replaces
        // nothing and the import's check reports it, posting nothing.
        WayOut{.name = "ExportReadFails",
               .arrange = [](ConversionTest& t, std::string&) { t.fs.failOn(FsOp::read, 1, EIO); },
               .tail = concat(
                   {kToTheImportsOpen, {"showError(Unable to open file qmcnvt.cvt.)"}, kIdle})},
        WayOut{
            .name = "DiskFullWhileCopying",
            .arrange = [](ConversionTest& t, std::string&) { t.fs.failOn(FsOp::write, 1, ENOSPC); },
            .tail =
                concat({kToTheImportsOpen, {"showError(Unable to open file qmcnvt.cvt.)"}, kIdle})},
        WayOut{.name = "OutputCloseFails",
               .arrange = [](ConversionTest& t, std::string&) { t.fs.failOn(FsOp::close, 1, EIO); },
               .tail = concat(
                   {kToTheImportsOpen, {"showError(Unable to open file qmcnvt.cvt.)"}, kIdle})},
        WayOut{.name = "ExportEndTestFails",
               .arrange = [](ConversionTest& t, std::string&) { t.fs.failOn(FsOp::size, 1, EIO); },
               .tail = concat(
                   {kToTheImportsOpen, {"showError(Unable to open file qmcnvt.cvt.)"}, kIdle})}),
    [](const auto& info) { return std::string(info.param.name); });

// An AutomationFailure from openBook passes out of Button1Click unchanged, after the end guard has
// told the link and cleared running_, so the next click runs a whole run.
TEST_F(ConversionTest, AFailingRootAccountLookupPassesOutUnchanged) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  target.openBookFailure = "Method 'RootAccount' not supported by automation object";
  display.name = exportPath;
  try {
    conversion.Button1Click();
    FAIL() << "no failure";
  } catch (const AutomationFailure& f) {
    EXPECT_STREQ(f.what(), "Method 'RootAccount' not supported by automation object");
  }
  // The failure comes before createCopy, so no copy exists and no status was ever set.
  EXPECT_EQ(display.log, (Log{"fileName", "openSession", "openBook", "runEnded"}));
  EXPECT_EQ(display.status, "&Convert File");
  EXPECT_FALSE(std::filesystem::exists(dir.file("qmcnvt.cvt")));
  // The program is idle again: a new click runs a new run.
  target.openBookFailure.reset();
  run(exportPath);
  EXPECT_EQ(target.rows.size(), 2u);
  // Each of the two runs opened one session.
  EXPECT_EQ(target.openSessionCalls, 2);
}

// The third post throws. postRow lets the copy go and shows the idle display before it rethrows,
// so two rows stay posted, the run shows no message, no descriptor is left open, and the copy
// stays in the folder.
TEST_F(ConversionTest, AFailedEntryStopsTheImportAndKeepsWhatWasPosted) {
  std::string content = exportHeading() + kCrLf;
  for (int i = 0; i < 5; ++i) content += contactLine({{16, "P" + std::to_string(i)}}) + kCrLf;
  std::string exportPath = dir.write("contacts.csv", content);
  // Counted over the posts from 1: P0 and P1 are posted, and P2's post throws.
  target.failOnRow = 3;
  target.postFailure = "Address book is full";
  int descriptors = openDescriptors();
  display.name = exportPath;
  EXPECT_THROW(
      {
        try {
          conversion.Button1Click();
        } catch (const AutomationFailure& f) {
          EXPECT_STREQ(f.what(), "Address book is full");
          throw;
        }
      },
      AutomationFailure);
  // Column 24 is empty, hence the trailing space.
  EXPECT_EQ(postedNames(), (std::vector<std::string>{"P0 ", "P1 "}));
  // The window is idle by the time it shows the failure.
  EXPECT_EQ(display.status, "&Convert");
  EXPECT_FALSE(display.busy);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_EQ(display.log.back(), "runEnded");
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_TRUE(std::filesystem::exists(dir.file("qmcnvt.cvt")));
}

TEST_F(ConversionTest, AReadFailureInTheLoopIsShownAndNotLeftForTheNextRun) {
  // Enough contacts that the import needs several blocks of the file.
  std::string content = exportHeading() + kCrLf;
  for (int i = 0; i < 3000; ++i) {
    content +=
        contactLine({{16, "Person" + std::to_string(i)}, {26, std::string(40, 'c')}}) + kCrLf;
  }
  std::string exportPath = dir.write("contacts.csv", content);
  // The import's reads: a look at the file's end, its first block; fail its second.
  fs.failOn(FsOp::readAt, 3, EIO);
  run(exportPath);

  EXPECT_EQ(display.errors, (std::vector<std::string>{"Unable to read file qmcnvt.cvt."}));
  // Every line read before the failed read is posted, and the line that the failure cut is not, so
  // the count lies strictly between the bounds.
  EXPECT_GT(target.rows.size(), 100u);
  EXPECT_LT(target.rows.size(), 3000u);
  EXPECT_EQ(display.status, "&Convert");
  EXPECT_FALSE(display.busy);
  // Every posted row is whole; none was cut by the failing read.
  for (std::size_t i = 0; i < target.rows.size(); ++i) {
    // Row i must be Person i, with column 26 whole, so no line was skipped, joined or cut short.
    ASSERT_EQ(target.rows[i][16], "Person" + std::to_string(i));
    ASSERT_EQ(target.rows[i][26], std::string(40, 'c'));
  }

  // The next run opens the same export without a stale failure.
  target.rows.clear();
  display.errors.clear();
  // stopOnReadFailure has already taken the code, so this run opens and reads the same export
  // without an error.
  run(exportPath);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_EQ(target.rows.size(), 3000u);
}

// By the test's count of closes, the third close is the import's reader. ImportOutlook takes that
// code after closing it, so the run shows nothing and the next run finds no pending error.
TEST_F(ConversionTest, AFailingCloseOfTheIntermediateFileIsNotCarriedToTheNextRun) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  // Closes: the new intermediate file, the export, then the import's reader.
  fs.failOn(FsOp::close, 3, EIO);
  run(exportPath);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_EQ(target.rows.size(), 2u);
  EXPECT_EQ(conversion.files().pendingError(), 0);
  run(exportPath);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_EQ(target.rows.size(), 4u);
}

struct LinesCase {
  const char* name;
  std::string content;
  std::vector<std::string> firstNames;  // column 16 of the posted rows
};

class ImportLinesTest : public ConversionTest, public ::testing::WithParamInterface<LinesCase> {};

// Each content is written as the export and converted. The first names of the posted rows must
// match the case's list, in order.
TEST_P(ImportLinesTest, PostsTheContactLines) {
  run(dir.write("contacts.csv", GetParam().content));
  EXPECT_TRUE(display.errors.empty());
  std::vector<std::string> names;
  for (const fieldtyp& row : target.rows) names.push_back(row[16]);
  EXPECT_EQ(names, GetParam().firstNames);
  EXPECT_EQ(display.status, "&Convert");
  EXPECT_FALSE(display.busy);
}

// A line of exactly `length` characters whose first column is `name`.
std::string lineOf(std::size_t length, const std::string& name) {
  std::string line = "\"" + name + "\"";
  line += std::string(length - line.size(), ',');
  return line;
}

std::string contact(const std::string& first) {
  return contactLine({{16, first}});
}

// A contact line whose first column is `plain`, not quoted.
std::string unquotedFirst(const std::string& plain, const std::string& first) {
  // `plain` takes the place of the first column, so any quote it holds stands in a field that did
  // not begin with a quote.
  return plain + contactLine({{16, first}}).substr(2);  // past the empty quoted column 1
}

// The first line is always dropped as the heading, even when it is a contact, and blank lines are
// dropped because they are 20 characters or fewer. In QuoteInAnUnquotedValueJoinsNothing the
// quotes stand inside plain fields, so the filter opens no value and A, B and C stay on three
// lines.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportLinesTest,
    ::testing::Values(
        LinesCase{"EmptyExport", "", {}}, LinesCase{"OnlyTheHeading", exportHeading() + kCrLf, {}},
        LinesCase{"HeadingIsDroppedEvenWhenAContact",
                  contact("First") + kCrLf + contact("Second") + kCrLf,
                  {"Second"}},
        LinesCase{"BlankLinesSkipped",
                  "h\r\n\r\n" + contact("A") + "\r\n\r\n\r\n" + contact("B"),
                  {"A", "B"}},
        LinesCase{
            "LastLineWithoutLineEnd", "h\r\n" + contact("A") + "\r\n" + contact("B"), {"A", "B"}},
        LinesCase{
            "BareCarriageReturns", "h\r" + contact("A") + "\r" + contact("B") + "\r", {"A", "B"}},
        // Exports with Linux line ends are read line by line too.
        LinesCase{"BareLineFeeds", "h\n" + contact("A") + "\n" + contact("B") + "\n", {"A", "B"}},
        LinesCase{"CtrlZMarksTheEnd", "h\r\n" + contact("A") + "\r\n\x1A\r\n", {"A"}},
        LinesCase{"CtrlZInsideTheFileLosesNothing",
                  "h\r\n" + contactLine({{16, "A"}, {26, "x\x1Ay"}}) + "\r\n" + contact("B"),
                  {"A", "B"}},
        LinesCase{"DoubledQuoteShiftsNothing",
                  "h\r\n" + contactLine({{1, "say \"\"hi\"\""}, {16, "A"}}) + "\r\n",
                  {"A"}},
        // A quote inside a value that is not quoted is an ordinary byte: it
        // opens nothing that could join the lines after it.
        LinesCase{"QuoteInAnUnquotedValueJoinsNothing",
                  "h\r\n" + unquotedFirst("5'10\" tall", "A") + "\r\n" +
                      unquotedFirst("Size 3\" pipe", "B") + "\r\n" + contact("C") + "\r\n",
                  {"A", "B", "C"}},
        LinesCase{"LineFeedsInsideValuesStayInTheirLine",
                  "h\n" + contactLine({{16, "A"}, {26, "one\ntwo"}}) + "\n" + contact("B") + "\n",
                  {"A", "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The address holds a CR LF, a lone CR and a lone LF, and each arrives in the row as one LF.
// Converting the copy itself next leaves its in-value LFs and its CR LF record ends as they are,
// so the second run gives the same row and rewrites the same bytes.
TEST_F(ConversionTest, EveryLineBreakInsideAValueArrivesAsALineFeed) {
  std::string content = "h\r\n" + contactLine({{16, "A"}, {11, "1\r\n2\r3\n4"}}) + "\r\n";
  run(dir.write("c.csv", content));
  ASSERT_EQ(target.rows.size(), 1u);
  EXPECT_EQ(target.rows[0][11], "1\n2\n3\n4");
  // Converting the intermediate file again gives the same entry and file.
  std::string cleaned = readFile(dir.file("qmcnvt.cvt"));
  run(dir.file("qmcnvt.cvt"));
  ASSERT_EQ(target.rows.size(), 2u);
  EXPECT_EQ(target.rows[1], target.rows[0]);
  EXPECT_EQ(readFile(dir.file("qmcnvt.cvt")), cleaned);
}

// lineOf(20, "x") has exactly 20 characters and is skipped as no contact. lineOf(21, "y") has 21
// and is posted, with y in column 1.
TEST_F(ConversionTest, TwentyAndTwentyOneCharacterLines) {
  run(dir.write("c.csv", "h\r\n" + lineOf(20, "x") + "\r\n" + lineOf(21, "y") + "\r\n"));
  ASSERT_EQ(target.rows.size(), 1u);
  EXPECT_EQ(target.rows[0][1], "y");
}

// Root may write any file, so the run goes on as the unprivileged user: the
// export is then one that this user can read but not write.
void asUnprivilegedUser() {
  // The group is dropped before the user, since after setuid the process could no longer change
  // its group. A failed drop exits with code 2, which the death test's expected code 0 treats as a
  // failure.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
}

TEST_F(ConversionTest, AReadOnlyExportConverts) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  ASSERT_EQ(::chmod(exportPath.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the intermediate file goes here
  // EXPECT_EXIT runs the block in a child process, so dropping privileges there leaves the test
  // process as it was. The child reports its result only through its exit code.
  EXPECT_EXIT(
      {
        asUnprivilegedUser();
        run(exportPath);
        ::_exit(display.errors.empty() && target.rows.size() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A bare file name has an empty folder part, so the copy must land in the current folder, which
// holds the export.
TEST_F(ConversionTest, AnExportWithoutAFolderKeepsTheIntermediateFileBesideIt) {
  dir.write("contacts.csv", twoContacts());
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  run("contacts.csv");
  // Restored right after the run, so that later tests resolve relative paths as before.
  std::filesystem::current_path(before);
  EXPECT_EQ(target.rows.size(), 2u);
  EXPECT_EQ(readFile(dir.file("qmcnvt.cvt")), referenceClean(twoContacts()));
}

// lstat does not follow a link, so a link at the name would fail the regular-file check. The copy
// must be a private file with mode 0600.
TEST_F(ConversionTest, TheIntermediateFileIsPrivate) {
  run(dir.write("contacts.csv", twoContacts()));
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("qmcnvt.cvt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// First a symbolic link and then a hard link to precious.txt stand at the intermediate name, and
// precious.txt must keep its bytes both times. After the first run the name holds the cleaned
// copy, so the link was replaced rather than followed.
TEST_F(ConversionTest, LinksAtTheIntermediateNameAreNeverWrittenThrough) {
  std::string precious = dir.write("precious.txt", "precious");
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  ASSERT_EQ(::symlink(precious.c_str(), dir.file("qmcnvt.cvt").c_str()), 0);
  run(exportPath);
  EXPECT_EQ(readFile(precious), "precious");
  EXPECT_EQ(readFile(dir.file("qmcnvt.cvt")), referenceClean(twoContacts()));

  std::filesystem::remove(dir.file("qmcnvt.cvt"));
  ASSERT_EQ(::link(precious.c_str(), dir.file("qmcnvt.cvt").c_str()), 0);
  run(exportPath);
  EXPECT_EQ(readFile(precious), "precious");
  EXPECT_EQ(target.rows.size(), 4u);
}

// The copy is converted again by its own name, by two other spellings of that path, and through a
// symbolic link. Each time the same rows come out and the copy ends with the same bytes.
TEST_F(ConversionTest, ConvertingTheIntermediateFileAgainGivesTheSameEntries) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  run(exportPath);
  ASSERT_EQ(target.rows.size(), 2u);
  std::vector<fieldtyp> first = target.rows;
  std::string cleaned = readFile(dir.file("qmcnvt.cvt"));
  ASSERT_EQ(::symlink(dir.file("qmcnvt.cvt").c_str(), dir.file("link.csv").c_str()), 0);

  for (const std::string& name : {dir.file("qmcnvt.cvt"), dir.path() + "/./qmcnvt.cvt",
                                  dir.path() + "//qmcnvt.cvt", dir.file("link.csv")}) {
    target.rows.clear();
    run(name);
    EXPECT_TRUE(display.errors.empty()) << name;
    EXPECT_EQ(target.rows, first) << name;
    EXPECT_EQ(readFile(dir.file("qmcnvt.cvt")), cleaned) << name;
  }
}

// The first write fails with ENOSPC. The cut copy is discarded, the earlier qmcnvt.cvt and the
// export keep their bytes, and only the import's open reports the failure.
TEST_F(ConversionTest, ACutCopyLeavesTheEarlierIntermediateFileAndTheExportAlone) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  std::string earlier = dir.write("qmcnvt.cvt", "earlier run\r\n");
  fs.failOn(FsOp::write, 1, ENOSPC);
  run(exportPath);
  EXPECT_EQ(display.errors, (std::vector<std::string>{"Unable to open file qmcnvt.cvt."}));
  EXPECT_TRUE(target.rows.empty());
  EXPECT_EQ(readFile(earlier), "earlier run\r\n");
  EXPECT_EQ(readFile(exportPath), twoContacts());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);  // no stray partial file
}

// Each processPendingEvents clicks again. running_ is set, so the nested click returns at once.
// With the clock standing still, the only processPendingEvents is the one before the copy, hence
// exactly one nested click.
TEST_F(ConversionTest, AClickDuringTheRunIsIgnored) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  int nested = 0;
  display.onPendingEvents = [&] {
    ++nested;
    conversion.Button1Click();
  };
  run(exportPath);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(target.openSessionCalls, 1);
  EXPECT_EQ(target.runEndedCalls, 1);
  EXPECT_EQ(target.rows.size(), 2u);
  display.onPendingEvents = nullptr;
  run(exportPath);  // and once the run is over, the next click runs
  EXPECT_EQ(target.rows.size(), 4u);
}

// The export of `contacts` contacts, each line padded to about 200 bytes.
std::string manyContacts(int contacts) {
  std::string out = exportHeading() + kCrLf;
  for (int i = 0; i < contacts; ++i) {
    out += contactLine({{16, "Contact" + std::to_string(i)}, {11, std::string(120, 'a')}}) + kCrLf;
  }
  return out;
}

// The entries of `log` that show `status` with a figure, as whole percents.
std::vector<int> percentsShown(const Log& log, const std::string& status) {
  // Reads the figure that follows the status and a space. The entry must end in "%)", and stoi
  // stops at the percent sign, so "42%)" gives 42.
  std::vector<int> percents;
  std::string prefix = "setStatus(" + status + " ";
  for (const std::string& entry : log) {
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    if (entry.rfind(prefix, 0) != 0) continue;
    std::string figure = entry.substr(prefix.size());
    EXPECT_EQ(figure.substr(figure.size() - 2), "%)") << entry;
    percents.push_back(std::stoi(figure));
  }
  return percents;
}

int countOf(const Log& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// 300 contacts at 30 ms each take 9 s. Events pass every 50 ms, which is every second contact, so
// about 150 nested clicks, each of which starts nothing.
TEST_F(ConversionTest, ALongImportShowsItsShareReadAndLetsEventsThrough) {
  // Every contact takes 30 ms: 300 contacts take 9 s.
  std::string exportPath = dir.write("contacts.csv", manyContacts(300));
  target.onPost = [&](fieldtyp&) { clock.advance(std::chrono::milliseconds(30)); };
  int nested = 0;
  display.onPendingEvents = [&] {
    ++nested;
    conversion.Button1Click();  // a click handled there starts nothing
  };
  run(exportPath);

  EXPECT_EQ(target.rows.size(), 300u);
  EXPECT_EQ(target.openSessionCalls, 1);
  // Events every 50 ms of work: every second contact, give or take the first.
  EXPECT_GE(nested, 149);
  EXPECT_LE(nested, 151);
  // The figure appears only after the first second, and at most once every 120 ms in the 8 s that
  // follow: 8000 / 120 gives about 67, inside the bounds of 60 and 81.
  std::vector<int> percents = percentsShown(display.log, "Converting to Quillmere, please wait.");
  // After the first second, once per 100 ms at most, when the figure has
  // changed: it changes every third of a percent (90 ms), so every 120 ms.
  ASSERT_GE(percents.size(), 60u);
  EXPECT_LE(percents.size(), 81u);
  // The first second ends after about 34 contacts, and 34 of 300 is just over 11 percent.
  EXPECT_GE(percents.front(), 10);  // not before a ninth of the rows
  EXPECT_LE(percents.front(), 13);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
  EXPECT_GE(percents.back(), 99);
  // The figure never follows any other status, and the run ends idle.
  EXPECT_TRUE(percentsShown(display.log, "Removing embedded CR/LF pairs, please wait.").empty());
  // The last three entries are the idle display and then runEnded.
  EXPECT_EQ(display.log[display.log.size() - 3], "setBusy(false)");
  EXPECT_EQ(display.log[display.log.size() - 2], "setStatus(&Convert)");
  EXPECT_EQ(display.status, "&Convert");
}

TEST_F(ConversionTest, ALongCopyShowsItsShareCopied) {
  // About 20 blocks of the copy, each taking 300 ms of the clock.
  int contacts = static_cast<int>(20 * Conversion::kCopyBlockSize / 200);
  std::string exportPath = dir.write("contacts.csv", manyContacts(contacts));
  // Each reading of the clock moves it on by 300 ms. The first post sets the step to zero, so the
  // import itself shows no figure.
  clock.stepPerReading = std::chrono::milliseconds(300);
  target.onPost = [&](fieldtyp&) { clock.stepPerReading = std::chrono::milliseconds(0); };
  run(exportPath);

  std::vector<int> percents =
      percentsShown(display.log, "Removing embedded CR/LF pairs, please wait.");
  ASSERT_GE(percents.size(), 10u);
  EXPECT_LE(percents.size(), 21u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  // The copy's own statuses follow as before.
  auto closing = std::find(display.log.begin(), display.log.end(), "setStatus(Closing temp file)");
  ASSERT_NE(closing, display.log.end());
  // The 100% figure follows the last block, then the pacer's event handling, and only then does
  // the copy close.
  EXPECT_EQ(*(closing - 2), "setStatus(Removing embedded CR/LF pairs, please wait. 100%)");
  EXPECT_EQ(*(closing - 1), "processPendingEvents");
  EXPECT_EQ(*(closing + 1), "setStatus(Preparing to import, please wait.)");
  EXPECT_EQ(target.rows.size(), static_cast<std::size_t>(contacts));
  // The file written in 256 KiB blocks must equal the reference cleaning of the whole export, so
  // no block end changes a byte.
  EXPECT_EQ(readFile(dir.file("qmcnvt.cvt")), referenceClean(readFile(exportPath)));
}

// 300 contacts at 3 ms each take 0.9 s, under the one second after which a figure appears. Events
// still pass every 50 ms, which is about 18 times.
TEST_F(ConversionTest, ARunOfLessThanASecondShowsNoFigure) {
  std::string exportPath = dir.write("contacts.csv", manyContacts(300));
  target.onPost = [&](fieldtyp&) { clock.advance(std::chrono::milliseconds(3)); };  // 0.9 s
  run(exportPath);
  EXPECT_EQ(target.rows.size(), 300u);
  EXPECT_TRUE(percentsShown(display.log, "Converting to Quillmere, please wait.").empty());
  EXPECT_GT(countOf(display.log, "processPendingEvents"), 10);
}

// With pacing off the pacer never reads the clock and lets no events through, so the clock's
// reading count stays 0.
TEST_F(ConversionTest, WithoutPacingALongRunReadsNoClock) {
  std::string exportPath = dir.write("contacts.csv", manyContacts(300));
  conversion.pacing().enabled = false;
  target.onPost = [&](fieldtyp&) { clock.advance(std::chrono::milliseconds(30)); };
  run(exportPath);
  EXPECT_EQ(target.rows.size(), 300u);
  EXPECT_EQ(clock.readings, 0);
  EXPECT_EQ(countOf(display.log, "processPendingEvents"), 1);  // the one before the copy
}

// The file box changes in the middle of the run. The import opens the copy through the descriptor
// that the cleaner wrote, so the other folder's qmcnvt.cvt is never read.
TEST_F(ConversionTest, TheImportReadsTheFileThatTheCleanerWrote) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0700), 0);
  dir.write("other/qmcnvt.cvt", "h\r\n" + contact("Stranger") + "\r\n");
  // The user types another name while the window handles its events.
  display.onPendingEvents = [&] { display.name = dir.file("other/contacts.csv"); };
  run(exportPath);
  EXPECT_EQ(postedNames(), (std::vector<std::string>{"Ann Smith", "Bob Jones"}));
}

// The display's last look comes once on every way out, after the link was
// told, while the run still counts as under way: a click handled there
// starts nothing, and the next click starts the next run.
TEST_F(ConversionTest, TheRunEndsWithTheDisplaysLastLookWhileStillUnderWay) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  struct Way {
    const char* name;
    std::string exportName;
    bool postFails;  // the address book refuses the run's first contact
  };
  for (const Way& way :
       {Way{.name = "WholeRun", .exportName = exportPath, .postFails = false},
        Way{.name = "MissingExport", .exportName = "", .postFails = false},
        Way{.name = "ThrownFailure", .exportName = exportPath, .postFails = true}}) {
    // 0 turns failures off. Otherwise the target's next post, which is this run's first, throws,
    // since failOnRow counts every post so far plus one.
    target.failOnRow = way.postFails ? static_cast<int>(target.rows.size()) + 1 : 0;
    int sessionsBefore = target.openSessionCalls;
    int endingsBefore = display.runEndings;
    bool runningThen = false;
    int runEndedThen = -1;
    bool clicked = false;
    // Called from the end guard after target_.runEnded, while running_ is still true. The clicked
    // flag keeps the hook from acting again in a second run's last look.
    display.onRunEnding = [&] {
      if (clicked) return;  // the last look of a second run, were there one
      clicked = true;
      runningThen = conversion.running();
      runEndedThen = target.runEndedCalls;
      conversion.Button1Click();  // a click handled there starts nothing
    };
    display.name = way.exportName;
    if (way.postFails) {
      EXPECT_THROW(conversion.Button1Click(), AutomationFailure) << way.name;
    } else {
      conversion.Button1Click();
    }
    EXPECT_EQ(display.runEndings, endingsBefore + 1) << way.name;
    EXPECT_TRUE(runningThen) << way.name;
    EXPECT_EQ(runEndedThen, target.runEndedCalls) << way.name;  // after the link was told
    EXPECT_FALSE(conversion.running()) << way.name;
    // The empty file box stops the run before openSession.
    EXPECT_EQ(target.openSessionCalls - sessionsBefore, way.exportName.empty() ? 0 : 1) << way.name;
  }
  // One runEnded for each of the three ways, and none from the nested clicks.
  EXPECT_EQ(target.runEndedCalls, 3);
}

// ProgDir is set after openSession succeeds and before openBook. So a failed login leaves it
// empty, a missing book still sets it, and a later failed session keeps the earlier value even
// though the executable path has changed.
TEST_F(ConversionTest, ProgDirIsSetOnlyAfterTheLogin) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  target.sessionResult = OpenSessionResult::loginFailed;
  run(exportPath);
  EXPECT_EQ(conversion.progDir(), "");
  target.sessionResult = OpenSessionResult::opened;
  target.bookResult = false;
  run(exportPath);
  EXPECT_EQ(conversion.progDir(), "/opt/cardwharf/bin");
  fs.setExecutablePath("/usr/bin/cardwharf");
  target.sessionResult = OpenSessionResult::notCreated;
  run(exportPath);
  EXPECT_EQ(conversion.progDir(), "/opt/cardwharf/bin");  // left as it was
}

// Built with the default file system and clock, so ProgDir comes from the real executable and must
// equal the folder part of /proc/self/exe.
TEST_F(ConversionTest, TheRealExecutableGivesProgDir) {
  Conversion real(display, target);
  display.name = dir.write("contacts.csv", twoContacts());
  real.Button1Click();
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(real.progDir(), exe.substr(0, exe.rfind('/')));
}

// Folders of 60 characters are nested until the path is past 600 characters. The export and its
// copy must work at that depth.
TEST_F(ConversionTest, LongPathsAreUsedWhole) {
  std::string folder = dir.path();
  while (folder.size() < 600) {
    folder += "/" + std::string(60, 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  std::string exportPath = folder + "/contacts.csv";
  testing::writeFile(exportPath, twoContacts());
  run(exportPath);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_EQ(target.rows.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/qmcnvt.cvt"));
}

// The hook appends to column 7 of the row it is given. Because Row is emptied before each line,
// B's column 7 holds only what the hook added.
TEST_F(ConversionTest, AColumnChangedByTheAddressBookDoesNotLeakIntoTheNextRow) {
  std::string content =
      "h\r\n" + contactLine({{7, "555"}, {16, "A"}}) + "\r\n" + contactLine({{16, "B"}}) + "\r\n";
  target.onPost = [](fieldtyp& row) { row[7] += " changed"; };
  run(dir.write("c.csv", content));
  ASSERT_EQ(target.rows.size(), 2u);
  EXPECT_EQ(target.rows[0][7], "555 changed");
  EXPECT_EQ(target.rows[1][7], " changed");  // emptied before the row, then changed
  EXPECT_EQ(conversion.row()[16], "B");      // the last posted row stays
}

// The intermediate file holds exactly the bytes of the byte-at-a-time
// machine, for random exports of every size, blocks of the copy included.
TEST_F(ConversionTest, TheIntermediateFileMatchesTheByteMachine) {
  std::mt19937 random(42);
  // The length is given because the literal holds a NUL.
  const std::string alphabet("\"\"\"\r\n\r\n\x1A\0a,b", 12);
  // Sizes around the copy's block: empty, one byte, under one block, one short of a block, exactly
  // one block, and three blocks plus 7 bytes, so that the last block is partial.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{1000}, Conversion::kCopyBlockSize - 1,
        Conversion::kCopyBlockSize, Conversion::kCopyBlockSize * 3 + 7}) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string content(size, ' ');
    for (char& c : content) c = alphabet[pick(random)];
    testing::ReferenceCleaning want = testing::referenceCleaning(content);
    std::filesystem::remove(dir.file("qmcnvt.cvt"));
    display.errors.clear();
    run(dir.write("random.csv", content));
    if (want.unclosedFromLine != 0) {
      // An export left inside a quoted value writes nothing; closed, it converts.
      ASSERT_EQ(
          display.errors,
          (std::vector<std::string>{"Unable to read import file: the quoted value that begins "
                                    "on line " +
                                    std::to_string(want.unclosedFromLine) + " is not closed."}))
          << size;
      ASSERT_FALSE(std::filesystem::exists(dir.file("qmcnvt.cvt")));
      // A quote read while in a quoted value moves the filter to quoteInQuoted, which
      // insideQuotedValue does not count as open. So one more quote always closes the value.
      content += "\"";
      want = testing::referenceCleaning(content);
      ASSERT_EQ(want.unclosedFromLine, 0u);
      display.errors.clear();
      run(dir.write("random.csv", content));
    }
    ASSERT_TRUE(display.errors.empty()) << size;
    ASSERT_EQ(readFile(dir.file("qmcnvt.cvt")), want.text) << size;
  }
}

// A folder of mode 0555 lets the user read the export but not create the copy beside it. The child
// drops to the unprivileged user, since root would write there anyway.
TEST_F(ConversionTest, AFolderWithoutWritePermissionGivesTheCreateMessage) {
  std::string folder = dir.file("locked");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string exportPath = folder + "/contacts.csv";
  testing::writeFile(exportPath, twoContacts());
  ASSERT_EQ(::chmod(exportPath.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        asUnprivilegedUser();
        run(exportPath);
        bool ok = display.errors == std::vector<std::string>{"Unable to create output file!"} &&
                  display.closeRequested && !std::filesystem::exists(folder + "/qmcnvt.cvt");
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConversionTest, ADamagedExportReplacesNothingAndLeavesTheWindowOpen) {
  std::string earlier = dir.write("qmcnvt.cvt", "earlier run\r\n");
  std::string damaged = twoContacts() + contactLine({{16, "Cut"}}).substr(0, 40);
  run(dir.write("contacts.csv", damaged));
  EXPECT_EQ(display.errors,
            (std::vector<std::string>{"Unable to read import file: the quoted value that begins on "
                                      "line 5 is not closed."}));
  EXPECT_TRUE(target.rows.empty());
  EXPECT_FALSE(display.closeRequested);
  EXPECT_EQ(display.status, "&Convert");
  EXPECT_FALSE(display.busy);
  EXPECT_EQ(readFile(earlier), "earlier run\r\n");
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"contacts.csv", "qmcnvt.cvt"}));
}

struct MissingFieldsCase {
  const char* name;
  std::set<int> rowsMissingFields;
  std::vector<std::string> errors;
};

class MissingFieldsTest : public ConversionTest,
                          public ::testing::WithParamInterface<MissingFieldsCase> {};

// Four contacts, with the target reporting missing fields on the rows listed. The run goes on and
// tells the count once, after the idle display and before runEnded.
TEST_P(MissingFieldsTest, TheRunSaysHowManyEntriesLackFields) {
  std::string content = exportHeading() + kCrLf;
  for (int i = 0; i < 4; ++i) content += contact("P" + std::to_string(i)) + kCrLf;
  target.fieldsMissingOnRows = GetParam().rowsMissingFields;
  run(dir.write("contacts.csv", content));
  EXPECT_EQ(target.rows.size(), 4u);  // the run goes on after an incomplete entry
  EXPECT_EQ(display.errors, GetParam().errors);
  Log tail = {"setBusy(false)", "setStatus(&Convert)"};
  for (const std::string& e : GetParam().errors) tail.push_back("showError(" + e + ")");
  tail.push_back("runEnded");
  ASSERT_GE(display.log.size(), tail.size());
  EXPECT_EQ(Log(display.log.end() - static_cast<std::ptrdiff_t>(tail.size()), display.log.end()),
            tail);
}

// Row 2 lacks fields and row 3's post throws. postRow shows the count of one before it rethrows.
TEST_F(ConversionTest, EntriesLackingFieldsAreToldBeforeAFailureThatEndsTheRun) {
  std::string content = exportHeading() + kCrLf;
  for (int i = 0; i < 4; ++i) content += contact("P" + std::to_string(i)) + kCrLf;
  target.fieldsMissingOnRows = {2};
  target.failOnRow = 3;
  display.name = dir.write("contacts.csv", content);
  EXPECT_THROW(conversion.Button1Click(), AutomationFailure);
  EXPECT_EQ(display.errors,
            (std::vector<std::string>{"Some fields could not be stored for 1 contact."}));
  EXPECT_EQ(display.status, "&Convert");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MissingFieldsTest,
    ::testing::Values(
        MissingFieldsCase{.name = "EveryEntryWhole", .rowsMissingFields = {}, .errors = {}},
        MissingFieldsCase{.name = "OneEntry",
                          .rowsMissingFields = {2},
                          .errors = {"Some fields could not be stored for 1 contact."}},
        MissingFieldsCase{.name = "ThreeEntries",
                          .rowsMissingFields = {1, 3, 4},
                          .errors = {"Some fields could not be stored for 3 contacts."}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user's file looks like: its bytes and its mode.
std::pair<std::string, mode_t> contentAndMode(const std::string& path) {
  // The mode is masked to its permission and special bits, so a change of file type is not
  // compared here.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {readFile(path), st.st_mode & 07777};
}

// The export itself is named qmcnvt.cvt and converted under five names, a symbolic and a hard link
// among them. Each time the export keeps its bytes and mode, Bob's address arrives with its LF,
// and no other file is left in the folder.
TEST_F(ConversionTest, AnExportThatIsTheIntermediateFileIsNeverChanged) {
  // An export named like the intermediate file, whose cleaning changes bytes.
  std::string exportPath = dir.write("qmcnvt.cvt", twoContacts());
  ASSERT_EQ(::chmod(exportPath.c_str(), 0644), 0);
  auto before = contentAndMode(exportPath);
  ASSERT_EQ(::symlink(exportPath.c_str(), dir.file("link.csv").c_str()), 0);
  ASSERT_EQ(::link(exportPath.c_str(), dir.file("hard.csv").c_str()), 0);

  for (const std::string& name :
       {exportPath, dir.path() + "/./qmcnvt.cvt", dir.path() + "//qmcnvt.cvt", dir.file("link.csv"),
        dir.file("hard.csv")}) {
    target.rows.clear();
    display.errors.clear();
    run(name);
    EXPECT_TRUE(display.errors.empty()) << name;
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"Ann Smith", "Bob Jones"})) << name;
    ASSERT_EQ(target.rows.size(), 2u);
    EXPECT_EQ(target.rows[1][11], "1 Main St\nFlat 2") << name;
    EXPECT_EQ(contentAndMode(exportPath), before) << name;
    // The private copy is gone with the run.
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"hard.csv", "link.csv", "qmcnvt.cvt"}))
        << name;
  }
}

struct ProtectedCase {
  const char* name;
  mode_t folderMode;
  uid_t owner;
  mode_t fileMode;
};

class ProtectedIntermediateTest : public ConversionTest,
                                  public ::testing::WithParamInterface<ProtectedCase> {};

// An existing qmcnvt.cvt that the user may not replace: read-only in a private folder, or another
// user's file in a sticky or an open folder. The run must refuse with the create message and leave
// the file's inode, owner, mode and bytes as they were.
TEST_P(ProtectedIntermediateTest, IsNotReplaced) {
  const ProtectedCase& c = GetParam();
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  std::string intermediate = dir.write("qmcnvt.cvt", "not mine to replace\r\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
  ASSERT_EQ(::chmod(intermediate.c_str(), c.fileMode), 0);
  if (c.owner != ::geteuid()) {
    // Giving the file to another user needs root, so without it the case is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(::chown(intermediate.c_str(), c.owner, c.owner), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(intermediate.c_str(), &before), 0);
  run(exportPath);
  EXPECT_EQ(display.errors, (std::vector<std::string>{"Unable to create output file!"}));
  EXPECT_TRUE(display.closeRequested);
  EXPECT_TRUE(target.rows.empty());
  struct stat after {};
  ASSERT_EQ(::stat(intermediate.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(readFile(intermediate), "not mine to replace\r\n");
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"contacts.csv", "qmcnvt.cvt"}));
}

INSTANTIATE_TEST_SUITE_P(Files, ProtectedIntermediateTest,
                         ::testing::Values(ProtectedCase{.name = "ReadOnlyFile",
                                                         .folderMode = 0700,
                                                         .owner = ::geteuid(),
                                                         .fileMode = 0444},
                                           ProtectedCase{.name = "AnotherUsersFileInAStickyFolder",
                                                         .folderMode = 01777,
                                                         .owner = 65534,
                                                         .fileMode = 0644},
                                           ProtectedCase{.name = "AnotherUsersFileInAnOpenFolder",
                                                         .folderMode = 0777,
                                                         .owner = 65534,
                                                         .fileMode = 0666}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs of different exports from one folder, the second one's whole run
// falling between the first one's copy and its import: each posts its own.
TEST_F(ConversionTest, TwoRunsInOneFolderEachImportTheirOwnCopy) {
  std::string first = dir.write("first.csv", "h\r\n" + contact("First") + "\r\n");
  std::string second = dir.write("second.csv", "h\r\n" + contact("Second") + "\r\n");
  RecordingDisplay otherDisplay;
  ScriptedBookTarget otherTarget;
  Conversion other(otherDisplay, otherTarget);
  otherDisplay.name = second;
  // When the first run reaches Preparing to import, its copy is already committed. The second run
  // then runs whole and rewrites qmcnvt.cvt, yet the first still imports its own copy through the
  // descriptor it kept.
  display.onStatus = [&](const std::string& text) {
    if (text == "Preparing to import, please wait.") other.Button1Click();
  };
  run(first);
  ASSERT_EQ(otherTarget.rows.size(), 1u);
  EXPECT_EQ(otherTarget.rows[0][16], "Second");
  ASSERT_EQ(target.rows.size(), 1u);
  EXPECT_EQ(target.rows[0][16], "First");
  EXPECT_TRUE(display.errors.empty());
  EXPECT_TRUE(otherDisplay.errors.empty());
}

// A private file such as qmcnvt.cvt.Ab12Cd that nobody holds is removed. The live file from
// createUnique, the backup, the name with a seventh character and another user's file stay.
// Without root the chown is skipped, so others stays the user's own and is removed like the
// abandoned copy.
TEST_F(ConversionTest, CopiesLeftByKilledRunsAreRemovedAndNothingElse) {
  std::string exportPath = dir.write("contacts.csv", twoContacts());
  // Left by a run that was killed: a plain private file nobody holds.
  std::string abandoned = dir.write("qmcnvt.cvt.Ab12Cd", std::string(5000, 'x'));
  ASSERT_EQ(::chmod(abandoned.c_str(), 0600), 0);
  // Being written by a run that is alive.
  std::string live;
  int liveFd = -1;
  ASSERT_EQ(posixFileSystem().createUnique(dir.file("qmcnvt.cvt"), &live, &liveFd), 0);
  // The user's own files, and another user's.
  std::string usersOwn = dir.write("qmcnvt.cvt.backup", "mine");
  ASSERT_EQ(::chmod(usersOwn.c_str(), 0644), 0);
  std::string longer = dir.write("qmcnvt.cvt.Ab12Cd7", "mine too");
  ASSERT_EQ(::chmod(longer.c_str(), 0600), 0);
  std::string others = dir.write("qmcnvt.cvt.Zz99Yy", "theirs");
  ASSERT_EQ(::chmod(others.c_str(), 0600), 0);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }

  run(exportPath);
  EXPECT_TRUE(display.errors.empty());
  EXPECT_EQ(target.rows.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(usersOwn));
  EXPECT_TRUE(std::filesystem::exists(longer));
  EXPECT_EQ(std::filesystem::exists(others), root);
  // The live file's descriptor is closed only after the run, so that file was held open throughout
  // the run.
  EXPECT_EQ(posixFileSystem().close(liveFd), 0);
}

}  // namespace
}  // namespace cardwharf
