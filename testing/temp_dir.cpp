/*
 * Makes a fresh private folder with mkdtemp and deletes it, with all it holds, in the destructor;
 * the destructor reports errors through error_code rather than exceptions. write, readFile and
 * writeFile handle whole files in binary mode.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace cardwharf::testing {

TempDir::TempDir(std::string_view purpose, const std::string& base) {
  std::string folder = base;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = folder + "/cardwharf-" + std::string(purpose) + "-XXXXXX";
  // mkdtemp replaces the six Xs in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder in " + folder);
  }
  path_ = name.data();
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Give back every permission a test took away, so that all can be removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before increment descends into the folder, so the iterator can then read
    // it; symlinks are skipped so nothing outside the folder changes.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string full = file(name);
  writeFile(full, content);
  return full;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write, so a failed open or a short write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace cardwharf::testing
