// The window on a real X server (run through testing/x-server, with a window
// manager), looked at from outside while a conversion works: whether it
// answers the window manager and paints itself again in time, whether the
// status line shows the share done, and which cursor the server shows over
// each control.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "addrbook/quillmere_target.h"
#include "app/form1.h"
#include "app/testing/form_parts.h"
#include "app/testing/x_probe.h"
#include "automation/runtime.h"
#include "bench/export_generator.h"
#include "convert/conversion.h"
#include "convert/testing/export_builder.h"
#include "convert/testing/scripted_book_target.h"
#include "quillmere/registration.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

using namespace std::chrono_literals;
using cardwharf::testing::CursorImage;
using cardwharf::testing::XArea;
using cardwharf::testing::XProbe;

namespace {

// Every text the Convert button shows, in order, as it is painted.
class CaptionRecorder final : public QObject {
 public:
  explicit CaptionRecorder(QPushButton* button) : button_(button) {
    button_->installEventFilter(this);
  }
  QStringList captions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint &&
        (captions.isEmpty() || captions.back() != button_->text())) {
      captions << button_->text();
    }
    return false;
  }

 private:
  QPushButton* button_;
};

// One look from outside: how long the window took to answer a ping and to
// paint itself again once uncovered (a negative time: not within the
// limit), and whether the run was working all along.
struct Look {
  double pingMs = -1;
  double paintMs = -1;
  bool duringRun = false;
  bool inTime() const { return pingMs >= 0 && pingMs <= 100 && paintMs >= 0 && paintMs <= 100; }
};

double milliseconds(const std::optional<XProbe::Duration>& d) {
  return d ? std::chrono::duration<double, std::milli>(*d).count() : -1;
}

bool isXServer() {
  return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// The longest run of looks in a row that were all in time.
int longestInTime(const std::vector<Look>& looks) {
  int best = 0, now = 0;
  for (const Look& look : looks) {
    now = look.inTime() ? now + 1 : 0;
    best = std::max(best, now);
  }
  return best;
}

}  // namespace

class LiveWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!isXServer()) QSKIP("needs a real X server: run it through testing/x-server");
  }

  void aBigConversionKeepsTheWindowAlive() {
    cardwharf::testing::TempDir home;
    cardwharf::testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", home.file("none"));
    QVERIFY(cardwharf::quillmere::registerComponent(QUILLMERE_COMPONENT).ok());
    QCOMPARE(cardwharf::automation::CoInitialize(nullptr), cardwharf::automation::S_OK);
    const std::uint64_t contacts = 20000;
    std::string exportPath = home.file("contacts.csv");
    cardwharf::bench::writeExport(exportPath, contacts, 0);

    std::vector<Look> looks;
    QStringList captions;
    {
      cardwharf::QuillmereTarget target;
      cardwharf::TForm1 form;
      cardwharf::testing::FormParts parts(form);
      cardwharf::Conversion conversion(form, target);
      form.setConversion(&conversion);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      QTest::qWait(300);  // framed and placed by the window manager
      parts.Edit1->setText(QString::fromStdString(exportPath));
      CaptionRecorder recorder(parts.Button1);

      // A second connection looks at the window from another thread while
      // this one runs the conversion.
      std::atomic<bool> running{false}, stop{false};
      std::uint32_t window = static_cast<std::uint32_t>(form.winId());
      QRect memo(parts.Memo1->mapToGlobal(QPoint(0, 0)), parts.Memo1->size());
      XArea covered{memo.x() + 20, memo.y() + 20, 200, 100};
      std::mutex lookLock;
      std::string probeFailure;
      std::thread observer([&] {
        try {
          XProbe probe;
          while (!stop) {
            if (!running) {
              std::this_thread::sleep_for(5ms);
              continue;
            }
            Look look;
            look.pingMs = milliseconds(probe.ping(window, 2s));
            look.paintMs = milliseconds(probe.uncoverAndWaitForPaint(covered, 2s));
            look.duringRun = running;
            std::lock_guard<std::mutex> hold(lookLock);
            looks.push_back(look);
          }
        } catch (const std::exception& e) {
          probeFailure = e.what();
        }
      });

      running = true;
      QTest::mouseClick(parts.Button1, Qt::LeftButton);  // the whole run, on this thread
      running = false;
      stop = true;
      observer.join();
      QVERIFY2(probeFailure.empty(), probeFailure.c_str());
      captions = recorder.captions;
      QCOMPARE(parts.Button1->text(), QStringLiteral("&Convert"));
      target.release();
    }
    cardwharf::automation::CoUninitialize();

    looks.erase(
        std::remove_if(looks.begin(), looks.end(), [](const Look& l) { return !l.duringRun; }),
        looks.end());
    double worstPing = 0, worstPaint = 0;
    for (const Look& look : looks) {
      worstPing = std::max(worstPing, look.pingMs < 0 ? 2000 : look.pingMs);
      worstPaint = std::max(worstPaint, look.paintMs < 0 ? 2000 : look.paintMs);
    }
    qInfo(
        "%zu looks during the run; %d in time in a row; slowest answer %.1f ms, slowest paint "
        "%.1f ms",
        looks.size(), longestInTime(looks), worstPing, worstPaint);
    QVERIFY2(longestInTime(looks) >= 10,
             "the window did not answer and paint in time ten times in a row");

    // The status line showed the share read rising, and ended as always.
    static const QRegularExpression progress(
        QStringLiteral("^Converting to Quillmere, please wait\\. (\\d+)%$"));
    std::vector<int> percents;
    for (const QString& caption : captions) {
      QRegularExpressionMatch m = progress.match(caption);
      if (m.hasMatch()) percents.push_back(m.captured(1).toInt());
    }
    QVERIFY2(percents.size() >= 3, qPrintable(captions.join(QStringLiteral(" | "))));
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QVERIFY(percents.back() > percents.front());
    QCOMPARE(captions.back(), QStringLiteral("&Convert"));
  }

  void theCursorOnTheScreenFollowsEachControlDuringARun() {
    cardwharf::testing::TempDir dir;
    cardwharf::testing::ScriptedBookTarget target;
    cardwharf::TForm1 form;
    cardwharf::testing::FormParts parts(form);
    cardwharf::Conversion conversion(form, target);
    form.setConversion(&conversion);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(300);
    std::string text = cardwharf::testing::exportHeading() + "\r\n";
    for (int i = 0; i < 20000; ++i) {
      text += cardwharf::testing::contactLine({{16, "Contact" + std::to_string(i)}}) + "\r\n";
    }
    parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", text)));

    XProbe probe;
    struct Spot {
      const char* name;
      QPoint at;  // on the screen
      bool busy;  // the hourglass shows there during a run
    };
    auto centreOf = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
    const std::vector<Spot> spots = {
        {"Convert button", centreOf(parts.Button1), true},
        {"file box", centreOf(parts.Edit1), false},
        {"instruction text", centreOf(parts.Memo1), true},
        {"Open button", centreOf(parts.BitBtn1), false},
        {"label", centreOf(parts.Label1), true},
        {"window surface", form.mapToGlobal(QPoint(20, 150)), true},
        {"file box again", centreOf(parts.Edit1), false},
    };

    // What the server shows over each spot while the window is idle.
    std::vector<CursorImage> idle;
    for (const Spot& spot : spots) {
      probe.movePointer(spot.at.x(), spot.at.y());
      QTest::qWait(150);
      idle.push_back(probe.cursor());
    }
    QVERIFY(!(idle[0] == idle[1]));  // an arrow and a text cursor differ
    // The hourglass, as the server shows it over the Convert button.
    probe.movePointer(spots[0].at.x(), spots[0].at.y());
    QTest::qWait(150);
    form.setBusy(true);
    QTest::qWait(150);
    const CursorImage hourglass = probe.cursor();
    form.setBusy(false);
    QVERIFY(!(hourglass == idle[0]));

    // During the run, the pointer moves from spot to spot; each is read
    // once the window has had time to follow.
    std::vector<CursorImage> during;
    std::size_t next = 0;
    probe.movePointer(spots[0].at.x(), spots[0].at.y());
    QTest::qWait(150);
    auto movedAt = std::chrono::steady_clock::now();
    target.onPost = [&](cardwharf::fieldtyp&) {
      if (next >= spots.size()) return;
      std::this_thread::sleep_for(1ms);  // an address book of a thousand entries a second
      if (std::chrono::steady_clock::now() - movedAt < 250ms) return;
      during.push_back(probe.cursor());
      if (++next < spots.size()) {
        probe.movePointer(spots[next].at.x(), spots[next].at.y());
        movedAt = std::chrono::steady_clock::now();
      }
    };
    form.Button1Click();
    QCOMPARE(during.size(), spots.size());

    for (std::size_t i = 0; i < spots.size(); ++i) {
      QVERIFY2(during[i] == (spots[i].busy ? hourglass : idle[i]), spots[i].name);
    }
  }
};

int main(int argc, char** argv) {
  // The cursor themes animate their hourglass, whose pictures then change
  // from one look to the next; with no theme to be found the server's own,
  // still cursors serve.
  cardwharf::testing::TempDir noThemes;
  ::setenv("XCURSOR_PATH", noThemes.path().c_str(), 1);
  QApplication app(argc, argv);
  LiveWindowTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "live_window_test.moc"
