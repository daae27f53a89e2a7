/*
 * Gives each test a data home of its own. The constructor points XDG_DATA_HOME at a temporary
 * folder, registers the component and initialises the automation runtime, which the destructor
 * ends. entriesOf reads back what a conversion stored for the current login.
 */
#include "quillmere/testing/quillmere_home.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "automation/runtime.h"
#include "quillmere/registration.h"

namespace cardwharf::testing {

std::string currentLogin() {
  const passwd* pw = ::getpwuid(::geteuid());
  // Without a passwd entry the name is made from the effective uid, e.g. "user1000".
  return pw != nullptr ? pw->pw_name : "user" + std::to_string(::geteuid());
}

QuillmereHome::QuillmereHome() {
  // XDG_DATA_DIRS names a path inside the test's home, so no data folder of the machine is
  // searched.
  env.set("XDG_DATA_HOME", home.path())
      .set("XDG_DATA_DIRS", home.file("none"))
      .set("QUILLMERE_STORE_MAX_PAGES", nullptr);
  EXPECT_TRUE(quillmere::registerComponent(QUILLMERE_COMPONENT).ok());
  automation::CoInitialize(nullptr);
}

QuillmereHome::~QuillmereHome() {
  automation::CoUninitialize();
}

std::vector<quillmere::StoredEntry> QuillmereHome::entriesOf(const std::string& book) const {
  auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::readOnly);
  std::vector<quillmere::StoredEntry> out;
  std::optional<std::int64_t> account = store->findAccount(currentLogin());
  // An empty list both when the login has no account and when the account has no book of that
  // name.
  if (!account) return out;
  std::optional<std::int64_t> id = store->findBook(*account, book);
  if (!id) return out;
  store->forEachEntry(*id, [&](const quillmere::StoredEntry& e) { out.push_back(e); });
  return out;
}

}  // namespace cardwharf::testing
