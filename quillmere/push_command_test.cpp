// The quillmere push command as a user meets it: its password sources, its
// progress on a terminal, and one sentence for each way it can fail.

#include "quillmere/push_command.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "quillmere/testing/push_fixture.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::ProcessResult;

// These using-declarations in the public section let the free lambdas of failureCases reach these
// fixture members through a PushCommandTest reference.
class PushCommandTest : public testing::PushFixture {
 public:
  // For the cases of the table below, which prepare a test.
  using PushFixture::bookUrl;
  using PushFixture::env;
  using PushFixture::home;
  using PushFixture::password;
  using PushFixture::root;
  using PushFixture::server;
};

// One way of failing: what the test does first, the command's extra
// arguments or other URL, and the sentence it must give.
struct FailureCase {
  const char* name;
  // Gets the command's URL and arguments so that it can change them before the run; args is laid
  // out as built in the test body.
  std::function<void(PushCommandTest&, std::string* url, std::vector<std::string>* args)> prepare;
  // Builds the expected sentence. The test calls it before prepare, while the server is still
  // running.
  std::function<std::string(PushCommandTest&)> sentence;
};

class PushFailureTest : public PushCommandTest,
                        public ::testing::WithParamInterface<FailureCase> {};

std::vector<FailureCase> failureCases() {
  return {
      {"WrongPassword",
       [](PushCommandTest& t, std::string*, std::vector<std::string>*) {
         // Prefixing "not-" gives a password that differs from the right one, whatever it is.
         t.env.set("QUILLMERE_PASSWORD", "not-" + t.password);
       },
       [](PushCommandTest& t) {
         // The server's address appears as root() without its last character.
         return "the server at " + t.root().substr(0, t.root().size() - 1) +
                " refused the user name or password";
       }},
      {"NoUserForAServerThatAsksForOne",
       [](PushCommandTest&, std::string*, std::vector<std::string>* args) {
         // Indices 3 and 4 of the argument list built in the test body. Reordering that list
         // breaks this case and the next.
         args->erase(args->begin() + 3, args->begin() + 5);  // --user ann
       },
       [](PushCommandTest& t) {
         return "the server at " + t.root().substr(0, t.root().size() - 1) +
                " asks for a user name and password: give --user NAME";
       }},
      {"CertificateNotTrusted",
       [](PushCommandTest&, std::string*, std::vector<std::string>* args) {
         // Indices 5 and 6, the CA-file option and its value.
         args->erase(args->begin() + 5, args->begin() + 7);  // --ca-file FILE
       },
       [](PushCommandTest& t) {
         return "the secure connection to " + t.root().substr(0, t.root().size() - 1) +
                " failed: its certificate is not trusted by this machine (SSL certificate "
                "problem: self-signed certificate); for a server with a certificate of its own, "
                "add --ca-file FILE";
       }},
      {"PlainHttpToAnotherMachine",
       [](PushCommandTest&, std::string* url, std::vector<std::string>*) {
         *url = "http://contacts.example.org/ann/contacts/";
       },
       [](PushCommandTest&) {
         return std::string(
             "plain http: is refused for contacts.example.org: the password and the contacts "
             "would cross the network unencrypted; use https:");
       }},
      {"PasswordFileThatOthersMayRead",
       [](PushCommandTest& t, std::string*, std::vector<std::string>* args) {
         // Mode 0640 lets the group read the file, which the command must refuse. The expected
         // sentence quotes that mode.
         std::string file = t.home.write("password", t.password + "\n");
         ::chmod(file.c_str(), 0640);
         args->insert(args->end(), {"--password-file", file});
       },
       [](PushCommandTest& t) {
         std::string file = t.home.file("password");
         return "the password file " + file +
                " may be read or changed by others (mode 0640); it is not used: make it private "
                "with chmod 600 " +
                file;
       }},
      {"BookThatDoesNotExist",
       [](PushCommandTest&, std::string*, std::vector<std::string>* args) { (*args)[1] = "Nope"; },
       [](PushCommandTest&) { return std::string("there is no address book named \"Nope\""); }},
      {"StoppedServer",
       [](PushCommandTest& t, std::string* url, std::vector<std::string>*) {
         *url = t.bookUrl("contacts");
         // Stopped after bookUrl is taken, so the URL still names the server that no longer
         // answers.
         t.server->stop();
       },
       [](PushCommandTest& t) {
         return "nothing answers at " + t.root().substr(0, t.root().size() - 1) +
                ": the connection was refused (4 tries); is the server running?";
       }},
  };
}

TEST_P(PushFailureTest, SaysItsCauseInOneSentence) {
  const FailureCase& c = GetParam();
  convert(3);
  ASSERT_EQ(collection({"mkcol", bookUrl("contacts"), "Contacts"}).exitCode, 0);
  std::string url = bookUrl("contacts");
  // The expected sentence is built before prepare, because it reads root() and StoppedServer stops
  // the server in prepare.
  std::string expected = c.sentence(*this);  // before the server may go
  std::vector<std::string> args = {"push", kBook, url, "--user", kUser, "--ca-file", certificate};
  c.prepare(*this, &url, &args);
  // Puts back the URL, which prepare may have replaced, into the place it holds in the argument
  // list.
  args[2] = url;
  ProcessResult r = quillmere(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillmere: " + expected + "\n");
  EXPECT_EQ(r.out, "");
  // Each failure must happen before any card is sent, so the log holds no PUT request.
  EXPECT_EQ(requestsInLog("PUT"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Causes, PushFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// These errors end with status 2 and a hint line, unlike the status 1 failures above. A password
// given on the command line is refused in both its spaced and its "=" form.
TEST_F(PushCommandTest, ACommandLineNotUnderstoodEndsWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  std::string url = bookUrl("contacts");
  std::vector<Case> cases = {
      {{"push", kBook}, "wrong arguments for 'push'"},
      {{"push", kBook, url, "extra"}, "wrong arguments for 'push'"},
      {{"push", kBook, url, "--to"}, "wrong arguments for 'push'"},
      {{"push", kBook, url, "--create", "--create"}, "wrong arguments for 'push'"},
      {{"push", kBook, url, "--frobnicate"}, "unknown option '--frobnicate' for 'push'"},
      {{"push", kBook, url, "--version", "2.1"},
       "vCard version '2.1' is not known; use 3.0 or 4.0"},
      {{"push", kBook, url, "--password-file", "f"},
       "--password-file is for the password of --user NAME"},
      {{"push", kBook, url, "--user", "ann", "--password", "secret"},
       "a password is never taken from the command line, where others may see it: set "
       "QUILLMERE_PASSWORD, give --password-file FILE, or let push ask for it"},
      {{"push", kBook, url, "--password=secret"},
       "a password is never taken from the command line, where others may see it: set "
       "QUILLMERE_PASSWORD, give --password-file FILE, or let push ask for it"},
  };
  for (const Case& c : cases) {
    ProcessResult r = quillmere(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.problem;
    EXPECT_EQ(r.err, "quillmere: " + c.problem + "\nTry 'quillmere --help'.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(PushCommandTest, HelpDescribesPush) {
  ProcessResult r = quillmere({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word : {"push BOOK URL", "--to NAME", "--create", "--overwrite", "--user NAME",
                           "QUILLMERE_PASSWORD", "--password-file FILE", "--ca-file FILE",
                           "If-None-Match", "pushed N of M", "remote.php/dav", "5232"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(PushCommandTest, APrivatePasswordFileIsRead) {
  convert(3);
  ASSERT_EQ(collection({"mkcol", bookUrl("contacts"), "Contacts"}).exitCode, 0);
  std::string file = home.write("password", password + "\n");
  ::chmod(file.c_str(), 0600);
  // The file must win because passwordFor reads the password file before it looks at the
  // environment.
  env.set("QUILLMERE_PASSWORD", "not-" + password);  // the file wins
  ProcessResult r = push(bookUrl("contacts"), {"--password-file", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(collection({"count", bookUrl("contacts")}).out, "3\n");
}

// Runs the command on a new terminal, answers its prompt with `typed`,
// and gives everything the terminal showed, and the exit status.
std::pair<std::string, int> onTerminal(const std::vector<std::string>& args,
                                       const std::string& prompt, const std::string& typed) {
  int terminal = -1;
  // forkpty makes the new terminal the child's controlling terminal and its standard streams, so
  // isatty on stderr is true and the prompt and ProgressLine both show.
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::unsetenv("QUILLMERE_PASSWORD");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string shown;
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    // Polling every 200 ms lets the deadline be checked even when nothing arrives.
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the command ended and the terminal closed
    shown.append(buffer, static_cast<std::size_t>(n));
    // Answers only once, after the whole prompt has arrived. Reads may split it, so the search
    // runs over everything shown so far.
    if (!answered && shown.find(prompt) != std::string::npos) {
      std::string line = typed + "\n";
      EXPECT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      answered = true;
    }
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1.
  return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(PushCommandTest, OnATerminalThePasswordIsAskedUnseenAndTheProgressShown) {
  convert(40);
  std::string url = bookUrl("contacts");
  ASSERT_EQ(collection({"mkcol", url, "Contacts"}).exitCode, 0);
  std::string prompt = "Password for ann at " + root().substr(0, root().size() - 1) + ": ";
  auto [shown, status] =
      onTerminal({QUILLMERE_COMMAND, "push", kBook, url, "--user", kUser, "--ca-file", certificate},
                 prompt, password);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find(prompt), std::string::npos) << shown;
  // A terminal echoes typed input by default, so the password's absence from the output shows that
  // the prompt turned echo off.
  EXPECT_EQ(shown.find(password), std::string::npos) << "the password was echoed: " << shown;
  // The final update always prints, because ProgressLine skips its 100 ms throttle when done
  // equals total.
  EXPECT_NE(shown.find("\rpushed 40 of 40"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Pushed \"from Schedule+\" to " + url +
                       ": 40 sent, 0 already there, 0 conflicts, 0 failed"),
            std::string::npos)
      << shown;
  EXPECT_EQ(collection({"count", url}).out, "40\n");
  // Nor is it kept anywhere in the store.
  for (const char* suffix : {"", "-wal"}) {
    // The WAL file may not exist, so only the files present are searched for the password's bytes.
    if (!std::filesystem::exists(storePath() + suffix)) continue;
    EXPECT_EQ(testing::readFile(storePath() + suffix).find(password), std::string::npos) << suffix;
  }
}

}  // namespace
}  // namespace cardwharf
