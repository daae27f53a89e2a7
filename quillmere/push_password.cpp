#include "quillmere/push_password.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "automation/files.h"
#include "base/file_descriptor.h"
#include "quillmere/wiped_secret.h"

namespace cardwharf::quillmere {
namespace {

std::string modeText(mode_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
  return buffer;
}

// The terminal's modes as they were before the prompt, put back when a
// signal ends the program while echo is off.
termios savedModes;
int promptTerminal = -1;

void restoreAndDie(int signal) {
  if (promptTerminal >= 0) ::tcsetattr(promptTerminal, TCSAFLUSH, &savedModes);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Reads one line from `fd`, without its line end. False at the end of the
// input (or a failure to read) before any line end and character.
bool readLine(int fd, std::string* line) {
  char c;
  bool any = false;
  for (;;) {
    automation::Result<std::size_t> got = automation::readSome(fd, &c, 1);
    if (!got || *got == 0) return any;
    any = true;
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace

std::string readPasswordFile(const std::string& path) {
  auto refuse = [&](const std::string& why) {
    return PushError("the password file " + path + " " + why);
  };
  auto unreadable = [&](const automation::Error& error) {
    return refuse("cannot be read (" + error.text() + ")");
  };
  automation::Result<FileDescriptor> fd =
      automation::openFile(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) throw unreadable(fd.error());
  // What is checked is the file that was opened.
  automation::Result<struct stat> info = automation::statusOf(fd->get());
  if (!info) throw unreadable(info.error());
  if (!S_ISREG(info->st_mode)) throw refuse("is not a plain file");
  if (info->st_uid != ::geteuid()) throw refuse("belongs to another user; it is not used");
  if ((info->st_mode & 077) != 0) {
    throw refuse("may be read or changed by others (mode " + modeText(info->st_mode) +
                 "); it is not used: make it private with chmod 600 " + path);
  }
  // Room for all that is read, so that no copy of it is left behind by a
  // growing string; both are wiped on every way out.
  std::string text;
  text.reserve(65536 + 4096);
  WipedOnExit wipedText{text};
  std::string buffer(4096, '\0');
  WipedOnExit wipedBuffer{buffer};
  for (;;) {
    automation::Result<std::size_t> got =
        automation::readSome(fd->get(), buffer.data(), buffer.size());
    if (!got) throw unreadable(got.error());
    if (*got == 0) break;
    text.append(buffer.data(), *got);
    if (text.find('\n') != std::string::npos || text.size() > 65536) break;
  }
  std::string password = text.substr(0, text.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

std::optional<std::string> promptPassword(const std::string& prompt) {
  automation::Result<FileDescriptor> opened = automation::openFile("/dev/tty", O_RDWR | O_NOCTTY);
  if (!opened) return std::nullopt;
  FileDescriptor terminal = std::move(*opened);
  termios modes{};
  if (::tcgetattr(terminal.get(), &modes) != 0) return std::nullopt;
  savedModes = modes;
  promptTerminal = terminal.get();
  struct sigaction restore {
  }, oldInt{}, oldTerm{}, oldHup{};
  restore.sa_handler = restoreAndDie;
  ::sigaction(SIGINT, &restore, &oldInt);
  ::sigaction(SIGTERM, &restore, &oldTerm);
  ::sigaction(SIGHUP, &restore, &oldHup);
  termios silent = modes;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ECHONL;
  bool quiet = ::tcsetattr(terminal.get(), TCSAFLUSH, &silent) == 0;
  std::string line;
  line.reserve(4096);  // a typed password fits without a copy left behind
  bool read = false;
  if (quiet) {
    (void)!::write(terminal.get(), prompt.data(), prompt.size());
    read = readLine(terminal.get(), &line);
    ::tcsetattr(terminal.get(), TCSAFLUSH, &modes);
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  promptTerminal = -1;
  if (!quiet) throw PushError("the terminal cannot be set to read a password unseen");
  if (!read) throw PushError("no password was typed");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace cardwharf::quillmere
