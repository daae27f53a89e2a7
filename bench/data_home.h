// The data folder a benchmark's conversions work in: the store and the
// component's registration go there and nowhere else. Changes the
// process's environment, so for the main thread, before the automation
// runtime starts.

#ifndef CARDWHARF_BENCH_DATA_HOME_H_
#define CARDWHARF_BENCH_DATA_HOME_H_

#include <string>

namespace cardwharf::bench {

// Makes `home` (made if missing) this process's data folder, with no
// system data folders, and registers the component library
// `componentLibrary` there. Throws std::runtime_error with the
// registration's own sentence when it cannot be registered.
void useDataHome(const std::string& home, const std::string& componentLibrary);

}  // namespace cardwharf::bench

#endif  // CARDWHARF_BENCH_DATA_HOME_H_
