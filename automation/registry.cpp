/*
 * Finds and vets class registration files and the server libraries they name. The class folders
 * come from the XDG variables. A lookup by name tries "<name>.class" in each folder in order and
 * stops at the first folder where something stands. A lookup by identifier scans every folder,
 * reads each file name only once and accepts just one claiming class. Each file is opened through
 * openBehindTrustedFolders and then checked on that same descriptor: it must be a regular file
 * whose owner is this user or root and that others may not write. Only then is its text parsed or
 * the library descriptor handed over.
 */
#include "automation/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "automation/files.h"
#include "automation/trusted_path.h"

namespace cardwharf::automation {
namespace {

// Larger registration files are refused from fstat's size before any read, and readAll is capped
// at the same size.
constexpr std::size_t kMaxFileSize = 64 * 1024;
constexpr std::string_view kSuffix = ".class";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex characters from `at`, most significant first; the caller must already have
// checked the length. parseGuid asks for at most 12 digits, which fit easily in 64 bits.
bool readHex(std::string_view text, std::size_t at, std::size_t digits, std::uint64_t* out) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int d = hexDigit(text[at + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  *out = v;
  return true;
}

// Drops spaces, tabs and carriage returns at both ends, so CRLF line ends vanish; the caller has
// already split off the newline.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string homeFolder() {
  // HOME is used only when it is absolute; otherwise the password entry of the effective user, and
  // "/" when there is none.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

// Reads a registration file, refusing one that is not safe to trust. The
// file is reached through trusted folders and checked on its open
// descriptor, and the text is read from that descriptor, so that nothing can
// be swapped in between. `exists` tells whether there is a file at `path`.
HRESULT readRegistrationFile(const std::string& path, Registration* out, bool* exists) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG check below then
  // refuses it.
  Result<TrustedFile> opened = openBehindTrustedFolders(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  *exists = opened || (opened.error().code() != ENOENT && opened.error().code() != ENOTDIR);
  if (!opened) return *exists ? E_ACCESSDENIED : CO_E_CLASSSTRING;
  Result<struct stat> st = statusOf(opened->file.get());
  if (!st || !S_ISREG(st->st_mode)) return REGDB_E_INVALIDVALUE;
  if (!opened->trusted || !isSafeToTrust(st->st_uid, st->st_gid, st->st_mode)) {
    return E_ACCESSDENIED;
  }
  // Size from fstat on the open descriptor; readAll's own cap still applies if the file grows
  // while it is read.
  if (static_cast<std::uint64_t>(st->st_size) > kMaxFileSize) return REGDB_E_INVALIDVALUE;
  Result<std::string> text = readAll(opened->file.get(), kMaxFileSize);
  if (!text) return REGDB_E_INVALIDVALUE;
  return parseRegistration(*text, out);
}

}  // namespace

bool parseGuid(std::string_view text, GUID* out) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return false;
  }
  std::uint64_t a, b, c, d, e;
  if (!readHex(text, 1, 8, &a) || !readHex(text, 10, 4, &b) || !readHex(text, 15, 4, &c) ||
      !readHex(text, 20, 4, &d) || !readHex(text, 25, 12, &e)) {
    return false;
  }
  out->data1 = static_cast<std::uint32_t>(a);
  out->data2 = static_cast<std::uint16_t>(b);
  out->data3 = static_cast<std::uint16_t>(c);
  // The fourth group gives the first two bytes of data4, high byte first. The last 12 digits give
  // the other six: e >> 40 is the first of them and e >> 0 the last.
  out->data4[0] = static_cast<std::uint8_t>(d >> 8);
  out->data4[1] = static_cast<std::uint8_t>(d);
  for (int i = 0; i < 6; ++i) out->data4[2 + i] = static_cast<std::uint8_t>(e >> (40 - 8 * i));
  return true;
}

std::string formatGuid(const GUID& g) {
  char buffer[40];
  // The output is always 38 characters plus the terminator, so it fits in 40.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buffer;
}

HRESULT parseRegistration(std::string_view text, Registration* out) {
  bool haveClsid = false;
  bool haveServer = false;
  Registration r;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline is still read, and the loop then ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A comment must start its line after trimming; a "#" later in a line is part of the value.
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return REGDB_E_INVALIDVALUE;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "CLSID") {
      if (haveClsid || !parseGuid(value, &r.clsid)) return REGDB_E_INVALIDVALUE;
      haveClsid = true;
    } else if (key == "InprocServer") {
      // The library path must be absolute and hold no NUL, because a NUL would cut the path short
      // once it is used as a C string.
      if (haveServer || value.empty() || value.front() != '/' ||
          value.find('\0') != std::string_view::npos) {
        return REGDB_E_INVALIDVALUE;
      }
      r.inprocServer = std::string(value);
      haveServer = true;
    } else if (key.empty()) {
      return REGDB_E_INVALIDVALUE;
    }
    // Other keys are left for other tools.
  }
  // *out is written only on full success; on any error it keeps what it held.
  if (!haveClsid || !haveServer) return REGDB_E_INVALIDVALUE;
  *out = std::move(r);
  return S_OK;
}

std::string xdgDataHome() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  return dataHome != nullptr && dataHome[0] == '/' ? std::string(dataHome)
                                                   : homeFolder() + "/.local/share";
}

std::string userClassFolder() {
  return xdgDataHome() + "/automation/classes";
}

std::vector<std::string> classFolders() {
  std::vector<std::string> folders{userClassFolder()};
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the usual system folders.
  std::string_view dirs = dataDirs != nullptr && dataDirs[0] != '\0'
                              ? std::string_view(dataDirs)
                              : std::string_view("/usr/local/share:/usr/share");
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Relative entries are dropped, so "/opt/share:relative" yields only the first.
    if (!dir.empty() && dir.front() == '/') {  // relative entries are ignored
      folders.push_back(std::string(dir) + "/automation/classes");
    }
  }
  return folders;
}

bool isSafeToTrust(unsigned uid, unsigned gid, unsigned mode) {
  // The owner must be the effective user or root.
  if (uid != ::geteuid() && uid != 0) return false;
  if ((mode & S_IWOTH) != 0) return false;
  // Group write is allowed only when isPrivateGroup accepts this group for this owner.
  if ((mode & S_IWGRP) != 0 && !isPrivateGroup(gid, uid)) return false;
  return true;
}

HRESULT findRegistration(std::string_view className, Registration* out) {
  // Names with a slash, NUL, "." or ".." are refused before any file is opened, so the path cannot
  // leave the class folder.
  if (className.empty() || className == "." || className == ".." ||
      className.find('/') != std::string_view::npos ||
      className.find('\0') != std::string_view::npos) {
    return CO_E_CLASSSTRING;
  }
  for (const std::string& folder : classFolders()) {
    std::string path = folder + "/" + std::string(className) + std::string(kSuffix);
    bool exists = false;
    HRESULT hr = readRegistrationFile(path, out, &exists);
    // An existing file settles the lookup even when it is refused or malformed; later folders are
    // not tried.
    if (exists) return hr;  // the first folder that has the class decides
  }
  return CO_E_CLASSSTRING;
}

HRESULT findRegistration(const CLSID& clsid, Registration* out) {
  // A class is served by its own file: the one that its name finds. A file
  // in a later folder for a class already seen is not that class's file.
  std::set<std::string> seen;
  Registration found;
  int claims = 0;
  for (const std::string& folder : classFolders()) {
    // closedir runs on every way out; a folder that cannot be opened is skipped.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name = e->d_name;
      // The name must be longer than the suffix, so a bare ".class" is skipped.
      if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
      // A name already met in an earlier folder is skipped. This matches the lookup by name, which
      // would never reach a later folder's file of that class.
      if (!seen.insert(std::string(name)).second) continue;
      Registration r;
      bool exists = false;
      // Refused or malformed files claim nothing.
      if (SUCCEEDED(readRegistrationFile(folder + "/" + std::string(name), &r, &exists)) &&
          r.clsid == clsid) {
        // Every claim is counted, but only the first is kept.
        if (++claims == 1) found = std::move(r);
      }
    }
  }
  if (claims == 0) return REGDB_E_CLASSNOTREG;
  // Two classes that claim one identifier: neither may decide which library
  // serves it.
  if (claims > 1) return REGDB_E_INVALIDVALUE;
  *out = std::move(found);
  return S_OK;
}

HRESULT openLibrary(const std::string& path, FileDescriptor* library) {
  Result<TrustedFile> opened = openBehindTrustedFolders(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  // ELOOP, a symbolic link refused by the open, means access denied; any other failure counts as a
  // missing library.
  if (!opened) return opened.error().code() == ELOOP ? E_ACCESSDENIED : CO_E_DLLNOTFOUND;
  Result<struct stat> st = statusOf(opened->file.get());
  // A directory or other non-regular file counts as not found.
  if (!st || !S_ISREG(st->st_mode)) return CO_E_DLLNOTFOUND;
  if (!opened->trusted || !isSafeToTrust(st->st_uid, st->st_gid, st->st_mode)) {
    return E_ACCESSDENIED;
  }
  *library = std::move(opened->file);
  return S_OK;
}

}  // namespace cardwharf::automation
