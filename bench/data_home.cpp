/*
 * Points the XDG data variables at one folder so the store and the registration stay inside it.
 */
#include "bench/data_home.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "quillmere/registration.h"

namespace cardwharf::bench {

void useDataHome(const std::string& home, const std::string& componentLibrary) {
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home + "/none").c_str(), 1);
  if (auto registered = quillmere::registerComponent(componentLibrary); !registered) {
    throw std::runtime_error(registered.error().text());
  }
}

}  // namespace cardwharf::bench
