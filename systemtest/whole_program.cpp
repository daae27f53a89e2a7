/*
 * Runs conversions for the whole-program tests and reads back what they left behind. A run is
 * either the cardwharf-bench program in a child process, through runBench or startBench, or one
 * Convert click in this process, through convertHere. runBench adds --json and parses the child's
 * output into a BenchRun. storedEntries and storeIntegrity locate the SQLite store under a home
 * through storeIn. expectedNames works out from the export itself the names a full import should
 * store, so tests can compare the two, and copiesIn lists intermediate copies that no run has yet
 * put in place or removed.
 */
#include "systemtest/whole_program.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "addrbook/quillmere_target.h"
#include "automation/charset.h"
#include "automation/runtime.h"
#include "bench/headless_display.h"
#include "convert/conversion.h"
#include "convert/row_reader.h"
#include "convert/run_texts.h"
#include "convert/testing/reference_cleaner.h"
#include "quillmere/registration.h"
#include "quillmere/testing/store_check.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace cardwharf::testing {
namespace {

std::string login() {
  // Stored entries are looked up under the account of the effective user, which is the user the
  // runs were started as.
  return ::getpwuid(::geteuid())->pw_name;
}

// Reads the figures that the tests look at from the program's JSON line and
// its messages, printed one a line on standard error as they come.
void parse(BenchRun& run) {
  std::smatch m;
  // contacts stays -1 when the output has no "contacts" figure, for example when the run was
  // killed.
  if (std::regex_search(run.out, m, std::regex("\"contacts\": (\\d+)"))) {
    run.contacts = std::stol(m[1]);
  }
  std::istringstream lines(run.err);
  // Each line of standard error is one message; empty output gives no messages.
  for (std::string line; std::getline(lines, line);) run.messages.push_back(line);
}

}  // namespace

const std::vector<std::string> kRunMessages = {
    std::string(run_texts::kCannotOpenExport), std::string(run_texts::kNoOleLink),
    std::string(run_texts::kNoQuillmere),      std::string(run_texts::kNoBook),
    std::string(run_texts::kCannotCreateCopy), std::string(run_texts::kCannotOpenCopy),
    std::string(run_texts::kCannotReadCopy)};

BenchRun runBench(std::vector<std::string> args, const std::function<void()>& setup) {
  // The program path goes first and --json last, so the output always carries the figures that
  // parse reads.
  args.insert(args.begin(), CARDWHARF_BENCH);
  args.push_back("--json");
  ProcessResult r = runProcess(args, setup);
  // contacts starts at -1, and parse fills it in only when the figure is present.
  BenchRun run{r.exitCode, r.signal, -1, {}, r.out, r.err};
  parse(run);
  return run;
}

int startBench(std::vector<std::string> args) {
  args.insert(args.begin(), CARDWHARF_BENCH);
  return startProcess(args);
}

std::vector<std::string> convertHere(const std::string& exportPath, const std::string& home,
                                     const std::function<void()>& onPendingEvents) {
  ScopedEnv env;
  // The same home serves the component's registration and its store, so this run writes where
  // storedEntries reads.
  env.set("XDG_DATA_HOME", home).set("XDG_DATA_DIRS", home + "/none");
  if (automation::Status registered = quillmere::registerComponent(QUILLMERE_COMPONENT);
      !registered) {
    // A registration failure becomes the only message, and no conversion is attempted.
    return {"the component cannot be registered: " + registered.error().text()};
  }
  // CoUninitialize is called below only when this initialization succeeded.
  bool initialized = automation::SUCCEEDED(automation::CoInitialize(nullptr));
  std::vector<std::string> messages;
  {
    bench::HeadlessDisplay display(exportPath, false);
    display.onPendingEvents = onPendingEvents;
    QuillmereTarget target;
    Conversion conversion(display, target);
    try {
      conversion.Button1Click();
    } catch (const std::exception& e) {
      // An exception that escapes the click is recorded as a message, so the caller sees it next
      // to the run's own messages.
      display.recordFailure(e.what());
    }
    // The target is released while the display and conversion still exist, and before the runtime
    // is uninitialized.
    target.release();
    messages = display.messages();
  }
  if (initialized) automation::CoUninitialize();
  return messages;
}

std::string storeIn(const std::string& home) {
  return home + "/quillmere/store.sqlite3";
}

std::vector<quillmere::StoredEntry> storedEntries(const std::string& home) {
  std::vector<quillmere::StoredEntry> out;
  std::string path = storeIn(home);
  // When there is no store file the result is empty, and nothing is created; an existing store is
  // opened read-only.
  if (!std::filesystem::exists(path)) return out;
  auto store = quillmere::Store::open(path, quillmere::Store::Mode::readOnly);
  auto account = store->findAccount(login());
  if (!account) return out;
  auto book = store->findBook(*account, "from Schedule+");
  if (!book) return out;
  store->forEachEntry(*book, [&](const quillmere::StoredEntry& e) { out.push_back(e); });
  return out;
}

std::string storeIntegrity(const std::string& home) {
  return integrityOf(storeIn(home));
}

const std::vector<std::string>& fieldNames() {
  static const std::vector<std::string> names = {"Title",
                                                 "First Name",
                                                 "Last Name",
                                                 "Organization",
                                                 "Department",
                                                 "Address",
                                                 "City",
                                                 "State",
                                                 "ZIP Code",
                                                 "Country",
                                                 "Office Phone Number",
                                                 "Phone Number",
                                                 "Fax Number",
                                                 "Cellular Phone Number",
                                                 "Home Phone Number",
                                                 "Mail Stop",
                                                 "Comments"};
  return names;
}

std::vector<std::string> expectedNames(const std::string& exportPath) {
  std::string cleaned = referenceClean(readFile(exportPath));
  std::vector<std::string> names;
  // The search starts at the heading's CRLF; each step takes the text between this CRLF and the
  // next one.
  std::size_t at = cleaned.find("\r\n");  // past the heading
  // at + 2 < size stops at a final CRLF with nothing after it; for "H\r\nA\r\n", A is read and the
  // loop then ends.
  while (at != std::string::npos && at + 2 < cleaned.size()) {
    std::size_t end = cleaned.find("\r\n", at + 2);
    // When no CRLF follows, npos makes substr take the rest of the text as the last line.
    std::string line = cleaned.substr(at + 2, end == std::string::npos ? end : end - at - 2);
    // Lines of 20 bytes or fewer are skipped and give no name.
    if (line.size() > 20) {
      fieldtyp row;
      GetFields(line, row);
      // The name is columns 16 and 24 joined by a space, passed through the wide form and back to
      // bytes.
      names.push_back(automation::toBytes(automation::toWide(row[16] + " " + row[24])));
    }
    at = end;
  }
  return names;
}

std::vector<std::string> copiesIn(const std::string& folder) {
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    // The prefix includes the trailing dot, so a placed "qmcnvt.cvt" file is not counted as a
    // copy.
    if (name.rfind("qmcnvt.cvt.", 0) == 0) copies.push_back(name);
  }
  return copies;
}

}  // namespace cardwharf::testing
