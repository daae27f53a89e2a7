// Helpers for the tests of the whole program: a conversion run by the
// cardwharf-bench program (the whole program without its window, on the real
// runtime and component), and what the store of a user then holds. For
// tests only; one thread.

#ifndef CARDWHARF_SYSTEMTEST_WHOLE_PROGRAM_H_
#define CARDWHARF_SYSTEMTEST_WHOLE_PROGRAM_H_

#include <functional>
#include <string>
#include <vector>

#include "quillmere/store.h"

namespace cardwharf::testing {

// The messages a run may show of its own.
extern const std::vector<std::string> kRunMessages;

// How one run of cardwharf-bench ended.
struct BenchRun {
  int exitCode = -1;  // -1: it did not exit by itself
  int signal = 0;
  long contacts = -1;                 // the rows it posted, from its figures
  std::vector<std::string> messages;  // what it showed, in order
  std::string out, err;
};

// Runs cardwharf-bench with `args` and --json, and waits for it; `setup`
// runs in the child before the program starts (to set a limit, say).
BenchRun runBench(std::vector<std::string> args, const std::function<void()>& setup = nullptr);

// Starts cardwharf-bench with `args`, its output thrown away, and gives its
// process id without waiting.
int startBench(std::vector<std::string> args);

// Runs one conversion of `exportPath` in this process, as the Convert button
// does, on the real runtime and component with the store below `home` (the
// component is registered there). Gives the messages it showed, a failure
// that escaped the run included. `onPendingEvents` runs where the window
// would handle its events.
std::vector<std::string> convertHere(const std::string& exportPath, const std::string& home,
                                     const std::function<void()>& onPendingEvents = nullptr);

// Where the component keeps the store of a user whose home is `home`.
std::string storeIn(const std::string& home);

// The entries of the book "from Schedule+" of this user in the store below
// `home`, in order; none when there is no store, account or book.
std::vector<quillmere::StoredEntry> storedEntries(const std::string& home);

// SQLite's check of the store below `home` ("ok" when sound).
std::string storeIntegrity(const std::string& home);

// The field names of an entry, in the order in which they are added.
const std::vector<std::string>& fieldNames();

// The entry names that the export at `exportPath` gives, in order, worked
// out from it by the byte-at-a-time cleaner and the row reader.
std::vector<std::string> expectedNames(const std::string& exportPath);

// The files in `folder` whose names begin with "qmcnvt.cvt.": copies of the
// intermediate file that a run has not yet put in place or removed.
std::vector<std::string> copiesIn(const std::string& folder);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_SYSTEMTEST_WHOLE_PROGRAM_H_
