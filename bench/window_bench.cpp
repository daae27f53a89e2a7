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

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addrbook/quillmere_target.h"
#include "app/form1.h"
#include "app/testing/form_parts.h"
#include "automation/runtime.h"
#include "bench/counting_target.h"
#include "bench/data_home.h"
#include "bench/export_generator.h"
#include "bench/measure.h"
#include "convert/conversion.h"
#include "convert/run_texts.h"
#include "testing/temp_dir.h"

namespace {

using namespace cardwharf::bench;

struct Options {
  long contacts = 20000;
  int rounds = 2;
  bool json = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--contacts" && i + 1 < argc) {
      o.contacts = std::strtol(argv[++i], nullptr, 10);
    } else if (opt == "--rounds" && i + 1 < argc) {
      o.rounds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (opt == "--json") {
      o.json = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.contacts <= 0 || o.rounds <= 0) return std::nullopt;
  return o;
}

QString textOf(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    if (start == Clock::time_point{} && text == textOf(cardwharf::run_texts::kConverting)) {
      start = Clock::now();
    }
    if (start != Clock::time_point{} && text == textOf(cardwharf::run_texts::kIdle)) {
      end = Clock::now();
    }
    return false;
  }

 private:
  QPushButton* button_;
};

// The window loop's heartbeat: a timer of 10 ms notes each time the loop
// runs, and keeps the longest gap between two beats that fell into the
// import as `timer` saw it.
class Heartbeat {
 public:
  explicit Heartbeat(const ImportTimer& timer) : timer_(timer) {
    QObject::connect(&beat_, &QTimer::timeout, [this] {
      Clock::time_point now = Clock::now();
      note(now);
      last_ = now;
    });
    beat_.start(10);
  }

  // Notes the gap up to `now`.
  void note(Clock::time_point now) {
    if (timer_.start == Clock::time_point{}) return;
    Clock::time_point from = std::max(last_, timer_.start);
    Clock::time_point to = timer_.end != Clock::time_point{} ? std::min(now, timer_.end) : now;
    if (to > from) longest_ = std::max(longest_, to - from);
  }

  double longestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

 private:
  const ImportTimer& timer_;
  QTimer beat_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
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
  useDataHome(home, QUILLMERE_COMPONENT);

  Measured m;
  m.events = events;
  cardwharf::QuillmereTarget quillmere;
  CountingTarget target(&quillmere, nullptr);
  {
    cardwharf::TForm1 form;
    cardwharf::testing::FormParts parts(form);
    cardwharf::Conversion conversion(form, target);
    conversion.pacing().enabled = events;
    form.setConversion(&conversion);
    form.show();
    QCoreApplication::processEvents();
    parts.Edit1->setText(QString::fromStdString(exportPath));
    ImportTimer timer(parts.Button1);
    Heartbeat heartbeat(timer);
    form.Button1Click();
    heartbeat.note(Clock::now());
    m.posted = target.posted;
    m.status = parts.Button1->text().toStdString();
    if (timer.start != Clock::time_point{} && timer.end > timer.start) {
      m.importSeconds = seconds(timer.end - timer.start);
      m.contactsPerSecond = static_cast<double>(m.posted) / m.importSeconds;
    }
    m.longestWaitMs = heartbeat.longestMs();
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

// The average microseconds of `times` calls of `piece`.
template <typename Piece>
double averageUs(int times, Piece piece) {
  Clock::time_point start = Clock::now();
  for (int i = 0; i < times; ++i) piece(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / times;
}

PieceCosts measurePieces() {
  PieceCosts costs;
  cardwharf::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  costs.eventsLookUs = averageUs(2000, [&](int) { form.processPendingEvents(); });
  costs.progressUs = averageUs(1000, [&](int i) {
    form.setStatus(std::string(cardwharf::run_texts::kConverting) + " " + std::to_string(i % 100) +
                   "%");
  });
  cardwharf::RunClock& clock = cardwharf::steadyRunClock();
  Clock::rep sum = 0;
  costs.clockReadingUs =
      averageUs(1000000, [&](int) { sum += clock.now().time_since_epoch().count(); });
  if (sum == 42) std::printf(" ");  // keeps the readings
  return costs;
}

// Converts the export `rounds` times each way, in `work`; each round turns
// the order round, so that neither kind always runs second, on a disk still
// busy with the first. Gives false when a conversion did not post every
// contact or end idle.
bool runRounds(const Options& o, const std::string& work, std::vector<Measured>& all) {
  std::string exportPath = work + "/export.csv";
  writeExport(exportPath, static_cast<std::uint64_t>(o.contacts), 0);
  bool whole = true;
  for (int r = 0; r < o.rounds; ++r) {
    for (bool events : {r % 2 == 1, r % 2 == 0}) {
      std::string home = work + "/home-" + std::to_string(all.size());
      all.push_back(convert(exportPath, home, events));
      std::filesystem::remove_all(home);
      const Measured& m = all.back();
      if (m.posted != o.contacts || m.status != cardwharf::run_texts::kIdle) whole = false;
      if (!o.json) {
        std::printf("%-7s %ld contacts, import %.3f s, %.0f contacts/s, longest wait %.1f ms\n",
                    events ? "with" : "without", m.posted, m.importSeconds, m.contactsPerSecond,
                    m.longestWaitMs);
        std::fflush(stdout);
      }
    }
  }
  return whole;
}

// The figures of one kind of conversion, with or without events.
struct Kind {
  double bestRate = 0;
  double medianRate = 0;
  double worstWaitMs = 0;
};

Kind summarize(const std::vector<Measured>& all, bool events) {
  Kind k;
  std::vector<double> rates;
  for (const Measured& m : all) {
    if (m.events != events) continue;
    rates.push_back(m.contactsPerSecond);
    k.bestRate = std::max(k.bestRate, m.contactsPerSecond);
    k.worstWaitMs = std::max(k.worstWaitMs, m.longestWaitMs);
  }
  std::sort(rates.begin(), rates.end());
  std::size_t n = rates.size();
  if (n > 0) k.medianRate = n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
  return k;
}

// What the pacing adds to one second of import at the speed without it:
// twenty looks at the events, ten figures at most, and one clock reading
// per contact.
double pacingShare(const PieceCosts& p, const Kind& without) {
  return (20 * p.eventsLookUs + 10 * p.progressUs + without.bestRate * p.clockReadingUs) / 1e6;
}

void printJson(const Options& o, const Kind& with, const Kind& without, const PieceCosts& p) {
  std::printf(
      "{\"contacts\": %ld, \"rounds\": %d, \"without_contacts_per_s\": %.1f, "
      "\"with_contacts_per_s\": %.1f, \"with_to_without\": %.3f, "
      "\"median_without_contacts_per_s\": %.1f, \"median_with_contacts_per_s\": %.1f, "
      "\"median_with_to_without\": %.3f, "
      "\"without_longest_wait_ms\": %.1f, \"with_longest_wait_ms\": %.1f, "
      "\"events_look_us\": %.2f, \"progress_us\": %.2f, \"clock_reading_us\": %.4f, "
      "\"pacing_share\": %.5f}\n",
      o.contacts, o.rounds, without.bestRate, with.bestRate, ratio(with.bestRate, without.bestRate),
      without.medianRate, with.medianRate, ratio(with.medianRate, without.medianRate),
      without.worstWaitMs, with.worstWaitMs, p.eventsLookUs, p.progressUs, p.clockReadingUs,
      pacingShare(p, without));
}

void printText(const Kind& with, const Kind& without, const PieceCosts& p) {
  std::printf("best without events: %.0f contacts/s (window waited up to %.0f ms)\n",
              without.bestRate, without.worstWaitMs);
  std::printf("best with events:    %.0f contacts/s (window waited up to %.1f ms)\n", with.bestRate,
              with.worstWaitMs);
  std::printf("with/without:        %.3f (best), %.3f (median: %.0f and %.0f contacts/s)\n",
              ratio(with.bestRate, without.bestRate), ratio(with.medianRate, without.medianRate),
              with.medianRate, without.medianRate);
  std::printf(
      "one look at the events of an idle window: %.1f us; one figure shown: %.1f us; "
      "one clock reading: %.3f us\n",
      p.eventsLookUs, p.progressUs, p.clockReadingUs);
  std::printf("pacing's share of a second of import: %.3f%%\n", pacingShare(p, without) * 100);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: window-bench [--contacts N] [--rounds R] [--json]\n");
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<Measured> all;
  PieceCosts pieces;
  bool whole = true;
  try {
    cardwharf::testing::TempDir work("window-bench");
    QApplication app(argc, argv);
    bool runtime = cardwharf::automation::SUCCEEDED(cardwharf::automation::CoInitialize(nullptr));
    whole = runRounds(*options, work.path(), all);
    pieces = measurePieces();
    if (runtime) cardwharf::automation::CoUninitialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window-bench: %s\n", e.what());
    return 2;
  }
  Kind with = summarize(all, true), without = summarize(all, false);
  if (options->json) {
    printJson(*options, with, without, pieces);
  } else {
    printText(with, without, pieces);
  }
  return whole ? 0 : 1;
}
