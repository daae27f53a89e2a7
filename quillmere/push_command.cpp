#include "quillmere/push_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "quillmere/book_push.h"
#include "quillmere/carddav_url.h"
#include "quillmere/push_password.h"
#include "quillmere/store.h"
#include "quillmere/visible_text.h"
#include "quillmere/wiped_secret.h"

namespace cardwharf::quillmere {
namespace {

int failure(const std::string& sentence) {
  std::cerr << "quillmere: " << sentence << "\n";
  return 1;
}

// The password for `user` at `url`: from the file, else the environment,
// else the terminal. Throws PushError when there is none.
std::string passwordFor(const PushRequest& request, const ServerUrl& url) {
  if (request.passwordFile) return readPasswordFile(*request.passwordFile);
  if (const char* value = std::getenv("QUILLMERE_PASSWORD")) return value;
  std::optional<std::string> typed =
      promptPassword("Password for " + visibleText(request.user) + " at " + url.origin() + ": ");
  if (!typed) {
    throw PushError("no password for " + visibleText(request.user) +
                    ": set QUILLMERE_PASSWORD, give --password-file FILE, or run "
                    "quillmere push on a terminal to be asked");
  }
  return *typed;
}

// "pushed 1234 of 5000", rewritten in place on the terminal at most ten
// times a second, and wiped before anything else is written.
class ProgressLine {
 public:
  ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}

  void update(std::size_t done, std::size_t total) {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    if (done != total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::string line = "\rpushed " + std::to_string(done) + " of " + std::to_string(total);
    width_ = line.size();
    std::cerr << line << std::flush;
  }

  void wipe() {
    if (!shown_ || width_ == 0) return;
    std::cerr << "\r" << std::string(width_, ' ') << "\r" << std::flush;
    width_ = 0;
  }

 private:
  bool shown_;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The push's options as the command line asks, without the password.
PushOptions optionsFor(const PushRequest& request) {
  PushOptions options;
  options.url = request.url;
  options.addressBookName = request.to.value_or(request.book);
  options.create = request.create;
  options.overwrite = request.overwrite;
  options.version = request.version;
  options.connection.user = request.user;
  options.connection.caFile = request.caFile.value_or("");
  return options;
}

// What a push did, as the terminal shows it: each report of a card left
// off, the book made, and the counts.
void printOutcome(const PushRequest& request, const PushOptions& options,
                  const PushOutcome& outcome) {
  // What the server named (its addresses, its answers) reaches the
  // terminal with its control characters shown as escapes.
  for (const std::string& report : outcome.reports) failure(visibleText(report));
  if (outcome.created) {
    std::cout << "Made the address book \"" << visibleText(options.addressBookName) << "\" at "
              << visibleText(outcome.addressBook) << "\n";
  }
  std::cout << "Pushed \"" << visibleText(request.book) << "\" to "
            << visibleText(outcome.addressBook) << ": " << outcome.sent << " sent, "
            << outcome.alreadyThere << " already there, "
            << count(outcome.conflicts, "conflict", "conflicts") << ", ";
  if (outcome.deletedOnServer > 0) {
    std::cout << outcome.deletedOnServer << " deleted on the server, ";
  }
  std::cout << outcome.failed << " failed\n" << std::flush;
}

}  // namespace

int runPush(const PushRequest& request) {
  std::string problem;
  std::optional<ServerUrl> url = parseServerUrl(request.url, &problem);
  if (!url) return failure(visibleText(request.url) + " cannot be used: " + problem);
  if (std::string refusal = refusalOf(*url); !refusal.empty()) return failure(refusal);

  std::unique_ptr<Store> store = Store::open(Store::defaultPath(), Store::Mode::update);
  std::optional<std::int64_t> book = findUserBook(*store, request.book);
  if (!book) return failure("there is no address book named \"" + visibleText(request.book) + "\"");

  PushOptions options = optionsFor(request);
  WipedOnExit wiped{options.connection.password};
  ProgressLine progress;
  options.progress = [&](std::size_t done, std::size_t total) { progress.update(done, total); };
  PushOutcome outcome;
  try {
    if (!request.user.empty()) options.connection.password = passwordFor(request, *url);
    outcome = pushBook(*store, *book, options);
  } catch (const StoreError&) {
    progress.wipe();
    throw;
  } catch (const PushError& e) {
    progress.wipe();
    return failure(visibleText(e.what()));
  }
  progress.wipe();
  printOutcome(request, options, outcome);
  return outcome.complete() ? 0 : 1;
}

}  // namespace cardwharf::quillmere
