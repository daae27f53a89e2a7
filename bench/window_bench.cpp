// window-bench: what keeping the window alive costs the import. Converts the
// same export several times in one process through the real window (TForm1,
// on Qt's offscreen platform unless another is chosen), the real automation
// runtime and the real Quillmere component, each time into a fresh store,
// alternately with the window's events let through during the passes and
// without (the passes as they were before: one look at the events before
// the copy, none after).
//
//   window-bench [--contacts N] [--rounds R] [--json]
//
// --contacts N   contacts in the generated export (default 20000)
// --rounds R     pairs of conversions, one without and one with, in turns
//                first one, then the other (default 2)
// --json         one JSON object instead of lines for a person
//
// Figures per conversion: contacts per second of the import (from its first
// row status to its end, as painted on the Convert button), and the longest
// time the window went without handling its events during the import (a
// timer of 10 ms notes each time the window's loop runs). The summary gives
// the best and the median of each kind and their ratios. As the store's speed varies more
// from run to run than the pacing costs, the pacing's two pieces are also
// timed alone (a look at the events of an idle window, a figure shown on the
// status line, a clock reading) and
// what they add to a second of import is worked out from them.

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "addrbook/quillmere_target.h"
#include "app/form1.h"
#include "automation/runtime.h"
#include "bench/export_generator.h"
#include "convert/conversion.h"
#include "quillmere/registration.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Notes when the import's first row status and its end are painted.
class ImportTimer final : public QObject {
 public:
  explicit ImportTimer(QPushButton* button) : button_(button) { button_->installEventFilter(this); }
  Clock::time_point start{}, end{};

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    const QString text = button_->text();
    if (start == Clock::time_point{} &&
        text == QStringLiteral("Converting to Quillmere, please wait.")) {
      start = Clock::now();
    }
    if (start != Clock::time_point{} && text == QStringLiteral("&Convert")) end = Clock::now();
    return false;
  }

 private:
  QPushButton* button_;
};

// Counts the rows that reach the address book.
class CountingTarget final : public cardwharf::BookTarget {
 public:
  explicit CountingTarget(cardwharf::BookTarget& inner) : inner_(inner) {}
  cardwharf::OpenSessionResult openSession() override { return inner_.openSession(); }
  bool openBook() override { return inner_.openBook(); }
  cardwharf::PostRowResult postRow(cardwharf::fieldtyp& row) override {
    ++posted;
    return inner_.postRow(row);
  }
  void runEnded() noexcept override { inner_.runEnded(); }
  long posted = 0;

 private:
  cardwharf::BookTarget& inner_;
};

struct Measured {
  bool events = false;
  long posted = 0;
  double importSeconds = 0;
  double contactsPerSecond = 0;
  double longestWaitMs = 0;  // for events, during the import
  std::string status;
};

// One conversion of `exportPath` into a store in `home`.
Measured convert(const std::string& exportPath, const std::string& home, bool events) {
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home + "/none").c_str(), 1);
  if (auto registered = cardwharf::quillmere::registerComponent(QUILLMERE_COMPONENT); !registered) {
    throw std::runtime_error(registered.error().text());
  }

  Measured m;
  m.events = events;
  cardwharf::QuillmereTarget quillmere;
  CountingTarget target(quillmere);
  {
    cardwharf::TForm1 form;
    cardwharf::Conversion conversion(form, target);
    conversion.pacing().enabled = events;
    form.setConversion(&conversion);
    form.show();
    QCoreApplication::processEvents();
    form.Edit1->setText(QString::fromStdString(exportPath));
    ImportTimer timer(form.Button1);

    // The loop's heartbeat: each time the window handles its events, the
    // part of the gap since the last time that fell into the import is
    // noted.
    Clock::time_point lastBeat = Clock::now();
    Clock::duration longest{};
    auto note = [&](Clock::time_point now) {
      if (timer.start == Clock::time_point{}) return;
      Clock::time_point from = std::max(lastBeat, timer.start);
      Clock::time_point to = timer.end != Clock::time_point{} ? std::min(now, timer.end) : now;
      if (to > from) longest = std::max(longest, to - from);
    };
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
      Clock::time_point now = Clock::now();
      note(now);
      lastBeat = now;
    });
    beat.start(10);

    form.Button1Click();
    note(Clock::now());
    m.posted = target.posted;
    m.status = form.Button1->text().toStdString();
    if (timer.start != Clock::time_point{} && timer.end > timer.start) {
      m.importSeconds = seconds(timer.end - timer.start);
      m.contactsPerSecond = static_cast<double>(m.posted) / m.importSeconds;
    }
    m.longestWaitMs = std::chrono::duration<double, std::milli>(longest).count();
  }
  quillmere.release();
  return m;
}

// The cost of the pacing's pieces, alone: one look at the events of an
// idle, shown window, one new figure on the status line, and one reading of
// the run's clock; in microseconds.
struct PieceCosts {
  double eventsLookUs = 0;
  double progressUs = 0;  // one new figure on the status line, painted
  double clockReadingUs = 0;
};

PieceCosts measurePieces() {
  PieceCosts costs;
  cardwharf::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  const int looks = 2000;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < looks; ++i) form.processPendingEvents();
  costs.eventsLookUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / looks;

  const int figures = 1000;
  start = Clock::now();
  for (int i = 0; i < figures; ++i) {
    form.setStatus("Converting to Quillmere, please wait. " + std::to_string(i % 100) + "%");
  }
  costs.progressUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / figures;

  const int readings = 1000000;
  cardwharf::RunClock& clock = cardwharf::steadyRunClock();
  start = Clock::now();
  Clock::rep sum = 0;
  for (int i = 0; i < readings; ++i) sum += clock.now().time_since_epoch().count();
  costs.clockReadingUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / readings;
  if (sum == 42) std::printf(" ");  // keeps the readings
  return costs;
}

int usage() {
  std::fprintf(stderr, "usage: window-bench [--contacts N] [--rounds R] [--json]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long contacts = 20000;
  int rounds = 2;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--contacts" && i + 1 < argc) {
      contacts = std::strtol(argv[++i], nullptr, 10);
    } else if (opt == "--rounds" && i + 1 < argc) {
      rounds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (opt == "--json") {
      json = true;
    } else {
      return usage();
    }
  }
  if (contacts <= 0 || rounds <= 0) return usage();
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/window-bench-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    std::perror("window-bench: mkdtemp");
    return 2;
  }
  const std::string work = name.data();

  int status = 0;
  std::vector<Measured> all;
  PieceCosts pieces;
  {
    QApplication app(argc, argv);
    bool runtime = cardwharf::automation::SUCCEEDED(cardwharf::automation::CoInitialize(nullptr));
    try {
      std::string exportPath = work + "/export.csv";
      cardwharf::bench::writeExport(exportPath, static_cast<std::uint64_t>(contacts), 0);
      for (int r = 0; r < rounds; ++r) {
        // Each round turns the order round, so that neither kind always
        // runs second, on a disk still busy with the first.
        for (bool events : {r % 2 == 1, r % 2 == 0}) {
          std::string home = work + "/home-" + std::to_string(all.size());
          all.push_back(convert(exportPath, home, events));
          std::filesystem::remove_all(home);
          const Measured& m = all.back();
          if (m.posted != contacts || m.status != "&Convert") status = 1;
          if (!json) {
            std::printf("%-7s %ld contacts, import %.3f s, %.0f contacts/s, longest wait %.1f ms\n",
                        events ? "with" : "without", m.posted, m.importSeconds, m.contactsPerSecond,
                        m.longestWaitMs);
            std::fflush(stdout);
          }
        }
      }
      pieces = measurePieces();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "window-bench: %s\n", e.what());
      status = 2;
    }
    if (runtime) cardwharf::automation::CoUninitialize();
  }
  std::filesystem::remove_all(work);
  if (status == 2) return status;

  auto best = [&](bool events) {
    Measured b;
    for (const Measured& m : all) {
      if (m.events == events && m.contactsPerSecond > b.contactsPerSecond) b = m;
    }
    return b;
  };
  auto median = [&](bool events) {
    std::vector<double> rates;
    for (const Measured& m : all) {
      if (m.events == events) rates.push_back(m.contactsPerSecond);
    }
    std::sort(rates.begin(), rates.end());
    std::size_t n = rates.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
  };
  auto worstWait = [&](bool events) {
    double w = 0;
    for (const Measured& m : all) {
      if (m.events == events) w = std::max(w, m.longestWaitMs);
    }
    return w;
  };
  Measured without = best(false), with = best(true);
  double ratio =
      without.contactsPerSecond > 0 ? with.contactsPerSecond / without.contactsPerSecond : 0;
  double medianRatio = median(false) > 0 ? median(true) / median(false) : 0;
  // What the pacing adds to one second of import at the speed without it:
  // twenty looks at the events, ten figures at most, and one clock reading
  // per contact.
  double share = (20 * pieces.eventsLookUs + 10 * pieces.progressUs +
                  without.contactsPerSecond * pieces.clockReadingUs) /
                 1e6;
  if (json) {
    std::printf(
        "{\"contacts\": %ld, \"rounds\": %d, \"without_contacts_per_s\": %.1f, "
        "\"with_contacts_per_s\": %.1f, \"with_to_without\": %.3f, "
        "\"median_without_contacts_per_s\": %.1f, \"median_with_contacts_per_s\": %.1f, "
        "\"median_with_to_without\": %.3f, "
        "\"without_longest_wait_ms\": %.1f, \"with_longest_wait_ms\": %.1f, "
        "\"events_look_us\": %.2f, \"progress_us\": %.2f, \"clock_reading_us\": %.4f, "
        "\"pacing_share\": %.5f}\n",
        contacts, rounds, without.contactsPerSecond, with.contactsPerSecond, ratio, median(false),
        median(true), medianRatio, worstWait(false), worstWait(true), pieces.eventsLookUs,
        pieces.progressUs, pieces.clockReadingUs, share);
  } else {
    std::printf("best without events: %.0f contacts/s (window waited up to %.0f ms)\n",
                without.contactsPerSecond, worstWait(false));
    std::printf("best with events:    %.0f contacts/s (window waited up to %.1f ms)\n",
                with.contactsPerSecond, worstWait(true));
    std::printf("with/without:        %.3f (best), %.3f (median: %.0f and %.0f contacts/s)\n",
                ratio, medianRatio, median(true), median(false));
    std::printf(
        "one look at the events of an idle window: %.1f us; one figure shown: %.1f us; "
        "one clock reading: %.3f us\n",
        pieces.eventsLookUs, pieces.progressUs, pieces.clockReadingUs);
    std::printf("pacing's share of a second of import: %.3f%%\n", share * 100);
  }
  return status;
}
