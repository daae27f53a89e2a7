// Pushing converted books into a real CardDAV server (Radicale) with the
// quillmere command: every entry once, nothing twice, nothing overwritten.

#include "quillmere/book_push.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include "quillmere/testing/push_fixture.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace cardwharf {
namespace {

using testing::ProcessResult;

// Adds to the push fixture a builder of the exact summary line and a helper that kills a push part
// way through.
class BookPushTest : public testing::PushFixture {
 protected:
  // Builds the standard-output line a push must print. summary(url, 19, 0, 1, 0) gives "...: 19
  // sent, 0 already there, 1 conflict, 0 failed" with the singular "conflict". The "N deleted on
  // the server" part appears only when deleted > 0, as in "2 conflicts, 1 deleted on the server, 0
  // failed".
  std::string summary(const std::string& url, std::size_t sent, std::size_t there,
                      std::size_t conflicts, std::size_t failed, std::size_t deleted = 0) {
    return "Pushed \"from Schedule+\" to " + url + ": " + std::to_string(sent) + " sent, " +
           std::to_string(there) + " already there, " + std::to_string(conflicts) +
           (conflicts == 1 ? " conflict, " : " conflicts, ") +
           (deleted > 0 ? std::to_string(deleted) + " deleted on the server, " : "") +
           std::to_string(failed) + " failed\n";
  }

  // Starts a push and kills it once the server has answered `puts` PUTs
  // in all (0: at once). Gives true when it was still running then.
  bool pushKilledAfter(const std::string& url, std::size_t puts) {
    // The push is started without waiting for it, so the loop can watch the count of PUT requests
    // in the server's log while it runs.
    pid_t pid = testing::startProcess(
        {QUILLMERE_COMMAND, "push", kBook, url, "--user", kUser, "--ca-file", certificate});
    // The deadline bounds the wait: a push that stalls before the target is killed anyway after
    // 120 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool running = true;
    // The loop polls every millisecond. It stops on reaching the PUT count, on the deadline, or
    // when the push ends by itself. With puts == 0 the loop body never runs, so the push is killed
    // right after it starts.
    while (requestsInLog("PUT") < puts && std::chrono::steady_clock::now() < deadline) {
      if (testing::endedProcess(pid)) {
        running = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (running) {
      // A last check before the kill: a push that ended after the final poll counts as not
      // running. Only a push still running at this check is waited for after the kill.
      running = !testing::endedProcess(pid);
      ::kill(pid, SIGKILL);
      if (running) testing::waitForProcess(pid);
    }
    return running;
  }
};

// Three hundred entries give three hundred cards on the first push. A second push finds every card
// already there and neither sends nor fetches any.
TEST_F(BookPushTest, EveryEntryBecomesItsOwnCardOnceAndASecondPushSendsNothing) {
  // Every test starts with convert(N), which sets up the book kBook with N entries for the push to
  // send.
  convert(300);
  std::string url = bookUrl("contacts");
  // Each push here goes to a collection URL, so the address book is made first with mkcol.
  ASSERT_EQ(collection({"mkcol", url, "Contacts"}).exitCode, 0);

  ProcessResult first = push(url);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, summary(url, 300, 0, 0, 0));
  EXPECT_EQ(first.err, "");
  // compare checks the collection against cardsFile(); "ok 300" means all 300 cards are there as
  // expected.
  ProcessResult check = collection({"compare", url, cardsFile()});
  EXPECT_EQ(check.out, "ok 300\n") << check.err;
  // Exactly one PUT per entry: no card was sent twice on the first run.
  EXPECT_EQ(requestsInLog("PUT"), 300u);

  // The GET count is taken before the second push, so the check after it shows whether that push
  // fetched any card to compare.
  std::size_t gets = requestsInLog("GET");
  ProcessResult second = push(url);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, summary(url, 0, 300, 0, 0));
  EXPECT_EQ(requestsInLog("PUT"), 300u);  // not one card sent again
  EXPECT_EQ(requestsInLog("GET"), gets);  // nor fetched to compare
  EXPECT_EQ(collection({"compare", url, cardsFile()}).out, "ok 300\n");
}

// Three pushes are killed part way. A fourth, unkilled push must then leave each of the 300 cards
// on the server once, with no conflict or failure.
TEST_F(BookPushTest, APushKilledAtRandomMomentsAndRunAgainLeavesEachCardOnce) {
  convert(300);
  std::string url = bookUrl("contacts");
  ASSERT_EQ(collection({"mkcol", url, "Contacts"}).exitCode, 0);
  // The seed comes from random_device, so every run picks other kill points. It is printed with
  // each round and each failing check, so a failing run's kill points can be traced.
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Each push is killed at a random moment of its own: once the server has
  // taken a random number of cards more (none: before it took any).
  std::size_t target = 0;
  int killed = 0;
  for (int round = 0; round < 3; ++round) {
    // The target is drawn from [previous target, 290], so it never goes down, for example 0, then
    // 120, then 250. It counts PUTs in the whole log, so a target equal to the last one kills the
    // push before it sends anything new. The cap of 290 stays below the 300 cards.
    target = std::uniform_int_distribution<std::size_t>(target, 290)(random);
    // pushKilledAfter gives false when the push had already ended before its kill point, which
    // happens when the earlier rounds left too little to send.
    bool wasRunning = pushKilledAfter(url, target);
    // killed counts only the rounds where a push was really cut off. The last check needs at least
    // one, so the test fails if every push finished on its own.
    killed += wasRunning ? 1 : 0;
    std::cout << "seed " << seed << ": push " << round + 1 << " killed after " << target
              << " PUTs in all" << (wasRunning ? "" : " (it had ended)") << "; the server holds "
              << collection({"count", url}).out;
  }
  // This run starts from whatever cards the killed pushes left.
  ProcessResult last = push(url);
  EXPECT_EQ(last.exitCode, 0) << "seed " << seed << "\n" << last.err;
  // The sent and already-there counts depend on where the kills landed, so only the tail of the
  // summary is checked. No card left by a killed push may come out as a conflict or a failure.
  EXPECT_NE(last.out.find(": "), std::string::npos);
  EXPECT_NE(last.out.find(" 0 conflicts, 0 failed\n"), std::string::npos) << last.out;
  ProcessResult check = collection({"compare", url, cardsFile()});
  EXPECT_EQ(check.out, "ok 300\n") << "seed " << seed << "\n" << check.err;
  EXPECT_GT(killed, 0) << "seed " << seed;
}

// A card made by another client under an entry's name, a card changed on the server and a card
// deleted on the server are all left alone and reported. Exit code 1 signals them; --overwrite
// then sends all three.
TEST_F(BookPushTest, WhatChangedOnTheServerIsKeptAndReported) {
  convert(20);
  std::string url = bookUrl("contacts");
  ASSERT_EQ(collection({"mkcol", url, "Contacts"}).exitCode, 0);
  std::vector<std::string> uid = uids();
  // The card URL of an entry is the collection URL followed by its UID and ".vcf", the name the
  // push is expected to use.
  auto card = [&](const std::string& u) { return url + u + ".vcf"; };
  // This vCard 3.0 carries entry 0's UID but another FN and N, so it cannot match the card
  // quillmere would make for that entry.
  std::string foreign = home.write(
      "foreign.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:" + uid[0] +
                         "\r\nFN:Made elsewhere\r\nN:elsewhere;Made;;;\r\nEND:VCARD\r\n");
  // Another client made a card under the name of the first entry's.
  ASSERT_EQ(collection({"put", card(uid[0]), foreign}).exitCode, 0);

  ProcessResult first = push(url);
  EXPECT_EQ(first.exitCode, 1);
  // 19 sent plus 1 conflict makes 20: every entry but the one whose name was taken.
  EXPECT_EQ(first.out, summary(url, 19, 0, 1, 0));
  std::string name0 = quillmere::displayName(entriesOf(kBook)[0]);
  EXPECT_EQ(first.err, "quillmere: conflict: the card of \"" + name0 + "\" (" + card(uid[0]) +
                           ") was left as it is on the server: the server holds other content "
                           "under its name (--overwrite replaces it)\n");
  // The foreign card is still there, untouched.
  EXPECT_NE(collection({"get", card(uid[0])}).out.find("FN:Made elsewhere"), std::string::npos);

  // Changed on the server, deleted on the server.
  std::string changed = collection({"get", card(uid[1])}).out;
  // The position after "\r\nFN:" is fn + 5. Inserting "Changed " there turns, for example,
  // "FN:Ann" into "FN:Changed Ann".
  std::size_t fn = changed.find("\r\nFN:");
  ASSERT_NE(fn, std::string::npos);
  changed.insert(fn + 5, "Changed ");
  ASSERT_EQ(collection({"put", card(uid[1]), home.write("changed.vcf", changed)}).exitCode, 0);
  ASSERT_EQ(collection({"delete", card(uid[2])}).exitCode, 0);
  // The PUT count before the second push. It must not grow, as nothing here may be sent.
  std::size_t puts = requestsInLog("PUT");
  ProcessResult second = push(url);
  EXPECT_EQ(second.exitCode, 1);
  // 17 already there, 2 conflicts (entries 0 and 1) and 1 deleted (entry 2) add up to the 20
  // entries; nothing is sent.
  EXPECT_EQ(second.out, summary(url, 0, 17, 2, 0, 1));
  std::string name1 = quillmere::displayName(entriesOf(kBook)[1]);
  std::string name2 = quillmere::displayName(entriesOf(kBook)[2]);
  EXPECT_EQ(second.err,
            "quillmere: conflict: the card of \"" + name0 + "\" (" + card(uid[0]) +
                ") was left as it is on the server: the server holds other content under its "
                "name (--overwrite replaces it)\n"
                "quillmere: conflict: the card of \"" +
                name1 + "\" (" + card(uid[1]) +
                ") was left as it is on the server: the server holds other content under its "
                "name (--overwrite replaces it)\n"
                "quillmere: the card of \"" +
                name2 + "\" (" + card(uid[2]) +
                ") was deleted on the server since it was pushed; it is not sent again "
                "(--overwrite sends it)\n");
  EXPECT_EQ(requestsInLog("PUT"), puts);
  EXPECT_NE(collection({"get", card(uid[1])}).out.find("FN:Changed "), std::string::npos);
  // The get exits 1 for the deleted card: the push did not bring it back.
  EXPECT_EQ(collection({"get", card(uid[2])}).exitCode, 1);
  // 19 is the 20 cards less the deleted one.
  EXPECT_EQ(collection({"count", url}).out, "19\n");

  // --overwrite sends 3 cards (the two conflicts and the deleted card) and leaves the 17 unchanged
  // ones alone. With nothing left unresolved, the exit code is 0.
  ProcessResult overwritten = push(url, {"--overwrite"});
  EXPECT_EQ(overwritten.exitCode, 0) << overwritten.err;
  EXPECT_EQ(overwritten.out, summary(url, 3, 17, 0, 0));
  EXPECT_EQ(collection({"compare", url, cardsFile()}).out, "ok 20\n");
}

// After a push, a change to one entry in the local store makes the next push send just that
// entry's card again.
TEST_F(BookPushTest, AnEntryChangedHereReplacesTheCardItPushedBefore) {
  convert(5);
  std::string url = bookUrl("contacts");
  ASSERT_EQ(collection({"mkcol", url, "Contacts"}).exitCode, 0);
  ASSERT_EQ(push(url).exitCode, 0);
  // A field added a second later changes the entry's card (its REV at least).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    // The store is opened inside its own block so it is closed again before the push runs.
    auto store = quillmere::Store::open(storePath(), quillmere::Store::Mode::update);
    store->addField(entriesOf(kBook)[3].id, "Comments", 1, "Moved to accounts");
  }
  ProcessResult again = push(url);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // Only entry 3 is sent; the other 4 are found unchanged.
  EXPECT_EQ(again.out, summary(url, 1, 4, 0, 0));
  EXPECT_EQ(collection({"compare", url, cardsFile()}).out, "ok 5\n");
}

// Given only the server root, push looks for an address book named "from Schedule+" under ann/. It
// makes one with --create, and --to picks another by name. Two books of the same name make the
// root ambiguous.
TEST_F(BookPushTest, TheAddressBookIsFoundFromTheServerRootOrMade) {
  convert(10);
  // No address book exists yet, so without --create the push stops with exit code 1. The message
  // names the home collection root() + "ann/" and both ways on.
  ProcessResult missing = push(root());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "quillmere: there is no address book named \"from Schedule+\" in " +
                             root() +
                             "ann/ (there is none at all); add --create to make it, or "
                             "--to NAME to pick another\n");

  ProcessResult created = push(root(), {"--create"});
  EXPECT_EQ(created.exitCode, 0) << created.err;
  static const std::regex kMade(
      "^Made the address book \"from Schedule\\+\" at (https://127\\.0\\.0\\.1:[0-9]+/ann/"
      "[0-9a-f-]{36}/)\n");
  std::smatch made;
  ASSERT_TRUE(std::regex_search(created.out, made, kMade)) << created.out;
  std::string url = made[1].str();
  // The output is exactly the "Made" line followed by the summary for the new URL.
  EXPECT_EQ(created.out, made[0].str() + summary(url, 10, 0, 0, 0));
  EXPECT_EQ(collection({"name", url}).out, "from Schedule+\n");
  EXPECT_EQ(collection({"compare", url, cardsFile()}).out, "ok 10\n");

  // Found again by its name: no second address book.
  ProcessResult again = push(root(), {"--create"});
  // The second --create run finds the book by its name and sends nothing.
  EXPECT_EQ(again.out, summary(url, 0, 10, 0, 0));
  EXPECT_EQ(collection({"count", root() + "ann/"}).out, "1\n");
  // One MKCOL in the whole log: only the first --create made a collection.
  EXPECT_EQ(requestsInLog("MKCOL"), 1u);

  // The URL of an address book that is not there yet, made with --create.
  ProcessResult atUrl = push(bookUrl("new"), {"--create"});
  EXPECT_EQ(atUrl.exitCode, 0) << atUrl.err;
  // Given a URL that does not exist yet, --create makes the book at exactly that URL.
  EXPECT_EQ(atUrl.out, "Made the address book \"from Schedule+\" at " + bookUrl("new") + "\n" +
                           summary(bookUrl("new"), 10, 0, 0, 0));
  EXPECT_EQ(collection({"name", bookUrl("new")}).out, "from Schedule+\n");
  // Now two are named so: the root no longer says which.
  ProcessResult two = push(root());
  EXPECT_EQ(two.exitCode, 1);
  // rfind with position 0 tests that the error begins with this text. The order of the listed URLs
  // is not fixed, so each URL is then looked for on its own.
  EXPECT_EQ(two.err.rfind("quillmere: several address books are named \"from Schedule+\" (", 0), 0u)
      << two.err;
  EXPECT_NE(two.err.find("): give the URL of the one to push to\n"), std::string::npos);
  EXPECT_NE(two.err.find(bookUrl("new")), std::string::npos);
  EXPECT_NE(two.err.find(url), std::string::npos);

  // Another address book, picked by its name.
  ASSERT_EQ(collection({"mkcol", bookUrl("work"), "Work"}).exitCode, 0);
  // --to picks the book by its display name "Work", not by its URL.
  ProcessResult work = push(root(), {"--to", "Work"});
  EXPECT_EQ(work.exitCode, 0) << work.err;
  EXPECT_EQ(work.out, summary(bookUrl("work"), 10, 0, 0, 0));
  EXPECT_EQ(collection({"compare", bookUrl("work"), cardsFile()}).out, "ok 10\n");
}

// A calendar, a missing URL and a single card are each refused as a target, with a reason and
// nothing on standard output.
TEST_F(BookPushTest, AUrlThatIsNotAnAddressBookIsSaidToBeNone) {
  convert(2);
  ASSERT_EQ(collection({"mkcalendar", bookUrl("calendar")}).exitCode, 0);
  ASSERT_EQ(collection({"mkcol", bookUrl("contacts"), "Contacts"}).exitCode, 0);
  ASSERT_EQ(push(bookUrl("contacts")).exitCode, 0);
  // The URL of a card pushed just before, used as a target that exists but is not a collection.
  std::string card = bookUrl("contacts") + uids()[0] + ".vcf";
  struct Case {
    std::string url;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{
           {bookUrl("calendar"), "it is a calendar"},
           {bookUrl("nothing"), "the server has nothing at that address (404 Not Found)"},
           {card, "it is a single resource, not a collection"}}) {
    ProcessResult r = push(c.url);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quillmere: " + c.url + " is not an address book: " + c.why + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(BookPushTest, CardsTheServerRefusesAreCountedAndTheirCauseSaidOnce) {
  convert(7);
  std::string url = bookUrl("readonly");
  ASSERT_EQ(collection({"mkcol", url, "Read only"}).exitCode, 0);
  // Ann may now read that address book but not change it.
  startServer("", home.write("rights",
                             "[readonly]\nuser: .+\ncollection: {user}/readonly(/.*)?\n"
                             "permissions: r\n\n"
                             "[principal]\nuser: .+\ncollection: {user}\npermissions: RW\n\n"
                             "[root]\nuser: .+\ncollection:\npermissions: R\n"));
  // The URL is taken again after startServer, as it includes the running server's address.
  url = bookUrl("readonly");
  ProcessResult r = push(url);
  EXPECT_EQ(r.exitCode, 1);
  // All 7 cards are counted as failed; none is sent, already there or in conflict.
  EXPECT_EQ(r.out, summary(url, 0, 0, 0, 7));
  std::vector<quillmere::StoredEntry> entries = entriesOf(kBook);
  std::string names;
  // The expected message names the first 5 entries in book order and sums up the rest as "and 2
  // more" (7 - 5). It gives the 403 cause once for all.
  for (std::size_t i = 0; i < 5; ++i) {
    names += (i == 0 ? "\"" : ", \"") + quillmere::displayName(entries[i]) + "\"";
  }
  EXPECT_EQ(r.err, "quillmere: 7 cards were not pushed: the server answered 403 Forbidden (" +
                       names + " and 2 more)\n");
  EXPECT_EQ(collection({"count", url}).out, "0\n");
}

// Server errors on some PUTs are retried out of sight: the push still ends with exit code 0,
// prints nothing on standard error and leaves all 12 cards.
TEST_F(BookPushTest, FailingAnswersOfTheServerAreTriedAgain) {
  convert(12);
  std::string url = bookUrl("contacts");
  ASSERT_EQ(collection({"mkcol", url, "Contacts"}).exitCode, 0);
  // From now on every third change the server makes fails afterwards: it
  // answers 500 although it stored the card. (Radicale reads the hook as a
  // Python format: %% is one %.)
  std::string counter = home.file("changes");
  // The hook reads n from the counter file, or 0 when there is none, and writes n + 1. It fails
  // when n % 3 == 1, that is on the 2nd, 5th, 8th and 11th changes (n = 1, 4, 7, 10).
  startServer("n=$(cat " + counter + " 2>/dev/null || echo 0); echo $((n+1)) > " + counter +
              "; [ $((n %% 3)) -ne 1 ]");
  url = bookUrl("contacts");
  ProcessResult r = push(url);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(collection({"compare", url, cardsFile()}).out, "ok 12\n");
  std::ifstream in(log);
  std::size_t failed = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("An exception occurred during PUT request") != std::string::npos) {
      ++failed;
    }
  }
  // The first 12 changes already include n = 1, 4, 7 and 10, so at least 4 failed PUTs are logged
  // however the retries fall.
  EXPECT_GE(failed, 4u);
  // The summary is printed so the test output shows how many cards needed retries.
  std::cout << r.out;
}

}  // namespace
}  // namespace cardwharf
