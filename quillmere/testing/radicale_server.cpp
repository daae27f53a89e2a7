/*
 * Runs Radicale as a child process for one test. The constructor builds a command line from
 * RadicaleOptions, starts it in its own process group and polls its log until the port and
 * readiness show. freeze, thaw and stop signal that whole group through the negative pid. pid_ is
 * -1 once no process is left, so a second stop, and the destructor after stop, do nothing.
 */
#include "quillmere/testing/radicale_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace cardwharf::testing {
namespace {

// Debian's own interpreter, which has Radicale's modules.
constexpr const char* kPython = "/usr/bin/python3";

std::string readLog(const std::string& path) {
  try {
    // Before Radicale has written anything the log may not exist yet; an empty text just means the
    // polling goes on.
    return readFile(path);
  } catch (const std::runtime_error&) {
    return "";
  }
}

}  // namespace

bool RadicaleServer::installed() {
  return ::access("/usr/lib/python3/dist-packages/radicale/__main__.py", R_OK) == 0 &&
         ::access(kPython, X_OK) == 0;
}

RadicaleServer::RadicaleServer(const std::string& storage, const std::string& log,
                               const RadicaleOptions& options)
    : log_(log) {
  // Only what is given here counts: no configuration file of the machine
  // or the user. Port 0: the kernel picks a free one, which the log names.
  std::vector<std::string> args = {kPython,
                                   "-m",
                                   "radicale",
                                   "--config",
                                   "",
                                   "--server-hosts",
                                   "127.0.0.1:0",
                                   "--web-type",
                                   "none",
                                   "--storage-filesystem-folder",
                                   storage,
                                   "--storage-hook",
                                   options.hook,
                                   "--logging-level",
                                   "info"};
  // With owner_only, each user reaches only the collections under their own name.
  if (options.rights.empty()) {
    args.insert(args.end(), {"--rights-type", "owner_only"});
  } else {
    args.insert(args.end(), {"--rights-type", "from_file", "--rights-file", options.rights});
  }
  if (options.users.empty()) {
    args.insert(args.end(), {"--auth-type", "none"});
  } else {
    // The passwords are read as plain text, and an auth delay of 0 keeps failed logins from
    // slowing the test.
    args.insert(args.end(), {"--auth-type", "htpasswd", "--auth-htpasswd-filename", options.users,
                             "--auth-htpasswd-encryption", "plain", "--auth-delay", "0"});
  }
  if (!options.certificate.empty()) {
    args.insert(args.end(), {"--server-ssl", "True", "--server-certificate", options.certificate,
                             "--server-key", options.key});
  }
  // In a group of its own, gone with the test even when the test is killed.
  pid_ = startProcess(
      args, StartOptions{.outFile = log, .errFile = log, .ownGroup = true, .dieWithParent = true});

  static const std::regex kListening(R"(Listening on '\[?127\.0\.0\.1\]?:(\d+)')");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readLog(log_);
    std::smatch match;
    if (std::regex_search(text, match, kListening) &&
        text.find("Radicale server ready") != std::string::npos) {
      port_ = std::stoi(match[1].str());
      return;
    }
    // WNOHANG returns at once; a result equal to pid_ means the process has already ended, so
    // waiting longer could not help.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("Radicale ended at its start:\n" + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A constructor that throws never runs the destructor, so the process must be stopped here.
  stop();
  throw std::runtime_error("Radicale did not start within 60 seconds:\n" + readLog(log_));
}

RadicaleServer::~RadicaleServer() {
  stop();
}

void RadicaleServer::freeze() {
  if (pid_ >= 0) ::kill(-pid_, SIGSTOP);
}

void RadicaleServer::thaw() {
  if (pid_ >= 0) ::kill(-pid_, SIGCONT);
}

void RadicaleServer::stop() {
  if (pid_ < 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(-pid_, SIGCONT);  // a frozen server ends too
  // 250 waits of 20 ms give the server about 5 seconds to end on SIGTERM. After that, the whole
  // group is killed and the blocking waitpid reaps the process.
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      ::kill(-pid_, SIGKILL);  // anything it left in its group
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace cardwharf::testing
