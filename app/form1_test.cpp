// The main window on Qt's offscreen platform: its look as designed, its
// display operations, its boxes and its file dialog.

#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/message_boxes.h"
#include "app/testing/form_parts.h"
#include "convert/automation_failure.h"
#include "convert/conversion.h"
#include "convert/testing/export_builder.h"
#include "convert/testing/faulty_file_system.h"
#include "convert/testing/manual_clock.h"
#include "convert/testing/scripted_book_target.h"
#include "testing/temp_dir.h"

using cardwharf::Conversion;
using cardwharf::TForm1;
using cardwharf::testing::FormParts;
using cardwharf::testing::ManualClock;
using cardwharf::testing::ScriptedBookTarget;

namespace {

// Watches, for as long as it lives, for the next modal box or dialog to
// open; runs `look` on it, then closes it with `close` (by default its
// escape). A box that never opens cannot hang the test: the watcher simply
// goes with the test.
class ModalWatcher {
 public:
  // The timer starts at once and fires every 10 ms, also inside a modal box's own event loop. So
  // the watcher must exist before the call that opens the box. The lambda captures this, which
  // ties the timer to this watcher's lifetime.
  explicit ModalWatcher(std::function<void(QWidget*)> look,
                        std::function<void(QWidget*)> close = nullptr)
      : look_(std::move(look)), close_(std::move(close)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
  }
  bool seen() const { return seen_; }

 private:
  // Stops the timer at the first modal widget it finds, so `look` runs once and a watcher handles
  // only one box. An earlier watcher that is still alive cannot take a later dialog. Without
  // `close`, a message box is closed by its escape button and any other dialog by reject().
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    timer_.stop();
    seen_ = true;
    look_(modal);
    if (close_) {
      close_(modal);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->escapeButton()->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    }
  }

  // Owned by the watcher: when the watcher goes out of scope the polling ends, even if no box ever
  // opened.
  QTimer timer_;
  std::function<void(QWidget*)> look_;
  std::function<void(QWidget*)> close_;
  bool seen_ = false;
};

// A window with its run, over a scripted address book. The run's clock
// stands still unless the test moves it, so the run lets the window's
// events through only where a test makes it.
struct Window {
  // Members are built in declaration order. The form, the parts, the target and the clock all
  // exist before the conversion is constructed with references to them.
  explicit Window(cardwharf::FileSystem& fs = cardwharf::posixFileSystem())
      : conversion(form, target, fs, clock) {
    form.setConversion(&conversion);
  }
  // Makes every contact of a run take 60 ms of the run's clock, so that the
  // window handles its events after each one.
  void slowContacts() {
    // onPost runs once per contact. Moving the manual clock 60 ms each time is enough, in the
    // tests that use this, for the run to let the window's queued events through after every
    // contact. Without it the clock never moves.
    target.onPost = [this](cardwharf::fieldtyp&) { clock.advance(std::chrono::milliseconds(60)); };
  }
  TForm1 form;
  FormParts parts{form};
  ScriptedBookTarget target;
  ManualClock clock;
  Conversion conversion;
};

// Under a window manager a window gets its frame some events after it is
// shown, and a box placed by its frame moves once more then; offscreen there
// is no frame to wait for.
void waitUntilFramed(QWidget* window) {
  // Only under xcb is there a window manager that adds a frame. On the offscreen platform the
  // function returns at once.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  // Waits up to 2 s for frame margins to appear, then 100 ms more for the move the window manager
  // makes after framing.
  QVERIFY(QTest::qWaitFor([&] { return !window->windowHandle()->frameMargins().isNull(); }, 2000));
  QTest::qWait(100);
}

// An export of `contacts` contacts.
std::string exportOf(int contacts) {
  // One heading line, then one CR LF-ended line per contact. Each contact sets only column 16, to
  // a distinct value, so the contacts differ.
  std::string text = cardwharf::testing::exportHeading() + "\r\n";
  for (int i = 0; i < contacts; ++i) {
    text += cardwharf::testing::contactLine({{16, "Contact" + std::to_string(i)}}) + "\r\n";
  }
  return text;
}

// The ways to press the Convert button.
enum class Press { mouse, space, enter, altC };

}  // namespace

// Needed so that Press can be a column type in QTest::addColumn and be fetched with QFETCH.
Q_DECLARE_METATYPE(Press)

namespace {

// Mouse, Space and Return go to the Convert button itself. Alt+C goes to the form, so it reaches
// the button as a Shortcut event, which the window's event filter also drops during a run.
void press(TForm1& form, Press how) {
  switch (how) {
    case Press::mouse:
      QTest::mouseClick(FormParts(form).Button1, Qt::LeftButton);
      break;
    case Press::space:
      QTest::keyClick(FormParts(form).Button1, Qt::Key_Space);
      break;
    case Press::enter:
      QTest::keyClick(FormParts(form).Button1, Qt::Key_Return);
      break;
    case Press::altC:
      QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
      break;
  }
}

}  // namespace

// Runs on whatever platform QApplication starts with. The waitUntilFramed helper adapts the box
// checks when that platform is xcb.
class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  // The frame geometry must equal the designed outer size. With a frame, applyOuterSize shrinks
  // the client area: margins of 1, 24, 1, 1 give 482 − 1 − 1 = 480 by 321 − 24 − 1 = 296. Without
  // a frame, the constructor's resize is already the outer size.
  void windowAsDesigned() {
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QCOMPARE(w.form.windowTitle(), QStringLiteral("Cardwharf v1.00"));
    QCOMPARE(w.form.frameGeometry().topLeft(), QPoint(241, 108));
    QCOMPARE(w.form.frameGeometry().size(), QSize(482, 321));
    QVERIFY(w.form.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(w.form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(w.form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w.form.font().pointSize(), 8);
    QCOMPARE(w.form.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // Drawn at every size a desktop asks for, none of them scaled up.
    for (int size : {16, 32, 48, 64, 128}) {
      // A missing size means a desktop would have to scale another size, up or down.
      QVERIFY2(w.form.windowIcon().availableSizes().contains(QSize(size, size)),
               qPrintable(QString::number(size)));
    }
    // The file box has the focus when the window opens (once the window
    // manager has made the window active, which on a loaded machine comes
    // some time after it is exposed).
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(w.parts.Edit1),
                              5000);
  }

  // The designed geometry and initial text of each control. The instruction text row is taken from
  // the same function the window uses.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << QRect(16, 32, 19, 13) << "File:";
    QTest::newRow("Edit1") << "Edit1"
                           << "QLineEdit" << QRect(40, 32, 345, 21) << "";
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton" << QRect(56, 248, 345, 25) << "&Convert File";
    QTest::newRow("BitBtn1") << "BitBtn1"
                             << "QPushButton" << QRect(392, 32, 65, 25) << "&Open";
    QTest::newRow("Memo1") << "Memo1"
                           << "QPlainTextEdit" << QRect(40, 64, 417, 169)
                           << cardwharf::instructionText();
  }

  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    Window w;
    // Found by object name. The window sets each control's object name to its member's name.
    auto* control = w.form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(QString(control->metaObject()->className()), kind);
    QCOMPARE(control->pos(), geometry.topLeft());
    // The window may enlarge the label to its size hint, so only a lower bound on its size holds.
    if (name == "Label1") {
      // Sized to its text: at least the designed size, and the text fits.
      QVERIFY(control->width() >= geometry.width() && control->height() >= geometry.height());
      QVERIFY(control->width() >= control->sizeHint().width());
    } else {
      QCOMPARE(control->size(), geometry.size());
    }
    // At most one of the casts matches a control, so `shown` holds that control's text.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(control)) shown = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) shown = edit->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) shown = button->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) shown = memo->toPlainText();
    QCOMPARE(shown, text);
  }

  void instructionText() {
    Window w;
    // Splitting on '\n' gives seven lines, including the blank line between the steps and the
    // closing sentences.
    QStringList lines = w.parts.Memo1->toPlainText().split('\n');
    QCOMPARE(lines, QStringList({
                        "1) Export contacts from Schedule+ 7 to a Windows CSV formatted file.",
                        "2) Run Quillmere as target user.",
                        "3) Select Schedule+ export file.",
                        "4) Click Convert.",
                        "",
                        "This program is supported on an as available basis and is",
                        "offered free of charge to users migrating to Quillmere.",
                    }));
    QVERIFY(w.parts.Memo1->isReadOnly());
    QVERIFY(w.parts.Memo1->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(w.parts.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(w.parts.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(w.parts.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!w.parts.BitBtn1->icon().isNull());
    QCOMPARE(w.parts.BitBtn1->iconSize(), QSize(16, 16));
  }

  // Follows nextInFocusChain from the file box, skipping widgets without Tab focus and the window
  // itself. After four stops, a fifth step landing on the file box again shows the chain wraps.
  void tabOrder() {
    Window w;
    QList<QWidget*> order;
    QWidget* at = w.parts.Edit1;
    for (int i = 0; i < 4; ++i) {
      order << at;
      do {
        at = at->nextInFocusChain();
      } while (!(at->focusPolicy() & Qt::TabFocus) || at == &w.form);
    }
    QCOMPARE(order,
             (QList<QWidget*>{w.parts.Edit1, w.parts.Button1, w.parts.BitBtn1, w.parts.Memo1}));
    QCOMPARE(at, static_cast<QWidget*>(w.parts.Edit1));  // and round again
    QCOMPARE(w.parts.Label1->focusPolicy(), Qt::NoFocus);
  }

  // The controls have fixed geometries and no layout, so enlarging the window must leave them
  // where they were.
  void nothingIsAnchored() {
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QRect memo = w.parts.Memo1->geometry();
    QRect button = w.parts.Button1->geometry();
    w.form.resize(900, 700);
    QCoreApplication::processEvents();
    QCOMPARE(w.parts.Memo1->geometry(), memo);
    QCOMPARE(w.parts.Button1->geometry(), button);
  }

  // Button1's Alt shortcut comes from the "&" in its caption. A status text without "&" removes
  // the shortcut, and "&Convert" restores Alt+C.
  void statusLineMnemonics() {
    Window w;
    QCOMPARE(w.parts.Button1->shortcut(), QKeySequence(QStringLiteral("Alt+C")));
    w.form.setStatus("Converting to Quillmere, please wait.");
    QCOMPARE(w.parts.Button1->text(), QStringLiteral("Converting to Quillmere, please wait."));
    QVERIFY(w.parts.Button1->shortcut().isEmpty());
    w.form.setStatus("&Convert");
    QCOMPARE(w.parts.Button1->shortcut(), QKeySequence(QStringLiteral("Alt+C")));
    QCOMPARE(w.parts.BitBtn1->shortcut(), QKeySequence(QStringLiteral("Alt+O")));
  }

  // The label has no cursor of its own, so it shows the window's wait cursor. The file box keeps
  // its I-beam, and the Open button keeps the arrow set when it was created. A second
  // setBusy(true) must change nothing. setBusy(false) gives the text viewport back the cursor
  // saved at creation.
  void busyCursors() {
    Window w;
    Qt::CursorShape memoIdle = w.parts.Memo1->viewport()->cursor().shape();
    w.form.setBusy(true);
    QCOMPARE(w.form.cursor().shape(), Qt::WaitCursor);
    QCOMPARE(w.parts.Button1->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(w.parts.Memo1->viewport()->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(w.parts.Label1->cursor().shape(), Qt::WaitCursor);  // it shows over the label too
    QCOMPARE(w.parts.Edit1->cursor().shape(), Qt::IBeamCursor);
    QCOMPARE(w.parts.BitBtn1->cursor().shape(), Qt::ArrowCursor);
    w.form.setBusy(true);  // again: nothing changes
    QCOMPARE(w.form.cursor().shape(), Qt::WaitCursor);
    w.form.setBusy(false);
    QCOMPARE(w.form.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(w.parts.Button1->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(w.parts.Memo1->viewport()->cursor().shape(), memoIdle);
    QCOMPARE(w.parts.Edit1->cursor().shape(), Qt::IBeamCursor);
  }

  // fileName returns the box text exactly, leading and trailing blanks included.
  void fileNameIsTheBoxAsTyped() {
    Window w;
    QTest::keyClicks(w.parts.Edit1, "  /data/My Contacts.csv ");
    QCOMPARE(w.form.fileName(), std::string("  /data/My Contacts.csv "));
    w.parts.Edit1->setText("/other");
    QCOMPARE(w.form.fileName(), std::string("/other"));
  }

  // showError returns only after the box is closed. The watcher copies the box's properties into
  // these locals while it is open, and the comparisons run afterwards.
  void errorBox() {
    Window w;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool defaultIsEscape = false;
    Qt::WindowModality modality = Qt::NonModal;
    QRect frame;
    int labelWidth = 0;
    QString okText;
    bool okHasIcon = true;
    int okOffCentre = -1;
    bool okBelowText = false;
    ModalWatcher watch1([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      waitUntilFramed(box);
      // The window manager takes the box's last move in its own time: on a
      // loaded machine, more than the moment waitUntilFramed allows.
      (void)QTest::qWaitFor(  // the check below says what it came to
          [&] {
            QPoint off = box->frameGeometry().center() -
                         QGuiApplication::primaryScreen()->availableGeometry().center();
            return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
          },
          3000);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons().size();
      // With the default button also the escape button, the watcher's escape click presses OK.
      defaultIsEscape = box->defaultButton() == box->escapeButton();
      modality = box->windowModality();
      frame = box->frameGeometry();
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      labelWidth = label->width();
      QPushButton* ok = box->defaultButton();
      okText = ok->text();
      okHasIcon = !ok->icon().isNull();
      // The horizontal distance between the OK button's centre and the box's centre, in box
      // coordinates.
      QPoint okCentre = ok->mapTo(box, ok->rect().center());
      okOffCentre = std::abs(okCentre.x() - box->rect().center().x());
      okBelowText =
          ok->mapTo(box, QPoint(0, 0)).y() > label->mapTo(box, label->rect().bottomLeft()).y();
    });
    // 400 characters with a blank at positions 7, 15, …, 399: 50 words of seven letters. The
    // blanks give the box places to wrap, so its label width can stay within half the screen.
    std::string longMessage(400, 'w');
    for (std::size_t i = 7; i < longMessage.size(); i += 8) longMessage[i] = ' ';
    w.form.showError(longMessage);
    QCOMPARE(title, QStringLiteral("Error"));
    QCOMPARE(text, QString::fromStdString(longMessage));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
    QVERIFY(defaultIsEscape);
    // One plain OK, centred below the text.
    QCOMPARE(okText, QStringLiteral("OK"));
    QVERIFY(!okHasIcon);
    QVERIFY2(okOffCentre <= 1, qPrintable(QString::number(okOffCentre)));
    QVERIFY(okBelowText);
    QCOMPARE(modality, Qt::ApplicationModal);
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(labelWidth <= screen.width() / 2);
    // The frame, title bar included, stands in the middle of the screen.
    QPoint off = frame.center() - screen.center();
    QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2,
             qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(screen.width())
                            .arg(screen.height())));
  }

  // failureText adds a full stop after a letter, a digit or "?". It leaves text ending in ".",
  // "!", ")", "," or a blank unchanged, and leaves empty text empty.
  void failureDisplay_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Access denied"
                            << "Access denied.";
    QTest::newRow("digit") << "OLE error 80004005"
                           << "OLE error 80004005.";
    QTest::newRow("question") << "Why?"
                              << "Why?.";
    QTest::newRow("full stop") << "Stopped."
                               << "Stopped.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("parenthesis") << "(none)"
                                 << "(none)";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Bücher gesperrt")
                               << QString::fromUtf8("Bücher gesperrt.");
  }

  void failureDisplay() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The text rule is first checked directly, then again through a real click that fails.
    QCOMPARE(cardwharf::failureText(message), shown);

    // A failure that escapes the Convert click is shown, and the program goes on.
    cardwharf::testing::TempDir dir;
    Window w;
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", "x")));
    // The scripted target is given this message as openBookFailure. The box that follows shows it
    // as failureText renders it, under the title "Cardwharf".
    w.target.openBookFailure = message.toStdString();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    ModalWatcher watch2([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons().size();
    });
    QTest::mouseClick(w.parts.Button1, Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Cardwharf"));
    QCOMPARE(text, shown);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
    QCOMPARE(w.parts.Button1->text(), QStringLiteral("&Convert File"));
    // A failure box on its own does not request an end to the program.
    QVERIFY(!w.form.endRequested());
  }

  // Three dialogs in turn, each with its own watcher. Each earlier watcher stopped after its first
  // dialog, so it leaves the later ones alone.
  void openDialog() {
    cardwharf::testing::TempDir dir;
    Window w;
    w.parts.Edit1->setText("typed by hand");
    // Cancelling changes nothing.
    ModalWatcher watch3([](QWidget*) {});
    // With no run under way, BitBtn1Click uses exec() and blocks until the watcher rejects. A
    // rejected dialog emits no accepted(), so the box is left alone.
    w.form.BitBtn1Click();
    QCOMPARE(w.parts.Edit1->text(), QStringLiteral("typed by hand"));

    // A name that does not exist is accepted and comes back as a full path.
    QString title = "unset";
    QStringList filters;
    // This watcher closes with accept. accepted() then makes the window copy the first selected
    // file into the box and remember it as its last choice.
    ModalWatcher watch4(
        [&](QWidget* modal) {
          auto* d = qobject_cast<QFileDialog*>(modal);
          title = d->windowTitle();
          filters = d->nameFilters();
          // The user types the name of a file that does not exist.
          d->setDirectory(QString::fromStdString(dir.path()));
          auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          QVERIFY(name != nullptr);
          name->setText(QString::fromStdString(dir.file("new export.csv")));
        },
        [](QWidget* modal) { QMetaObject::invokeMethod(modal, "accept"); });
    w.form.BitBtn1Click();
    QString chosen = QString::fromStdString(dir.file("new export.csv"));
    QCOMPARE(w.parts.Edit1->text(), chosen);
    QCOMPARE(title, QString());
    QVERIFY(filters.isEmpty() || filters == QStringList{QStringLiteral("All Files (*)")});

    // After editing the box, the dialog still offers the last confirmed name,
    // and the box is not handed to it.
    w.parts.Edit1->setText("/somewhere/else.csv");
    QStringList offered;
    ModalWatcher watch5(
        [&](QWidget* modal) { offered = qobject_cast<QFileDialog*>(modal)->selectedFiles(); });
    w.form.BitBtn1Click();
    QCOMPARE(offered, QStringList{chosen});
    QCOMPARE(w.parts.Edit1->text(), QStringLiteral("/somewhere/else.csv"));
  }

  // With the executable set to dir/cardwharf, the dialog does not start in dir until a run has
  // taken in the program's folder. After that run, progDir is dir and the dialog opens there.
  void openDialogStartsInTheProgramsFolder() {
    cardwharf::testing::TempDir dir;
    cardwharf::testing::FaultyFileSystem fs;
    fs.setExecutablePath(dir.file("cardwharf"));
    Window w(fs);
    QString before;
    ModalWatcher watch6([&](QWidget* modal) {
      before = qobject_cast<QFileDialog*>(modal)->directory().absolutePath();
    });
    w.form.BitBtn1Click();
    QVERIFY(before != QString::fromStdString(dir.path()));

    // A run that gets past the login learns the program's folder.
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", "x")));
    // Called directly, without showing the window; the click's work is the same.
    w.form.Button1Click();
    QCOMPARE(QString::fromStdString(w.conversion.progDir()), QString::fromStdString(dir.path()));
    QString after;
    ModalWatcher watch7([&](QWidget* modal) {
      after = qobject_cast<QFileDialog*>(modal)->directory().absolutePath();
    });
    w.form.BitBtn1Click();
    QCOMPARE(after, QString::fromStdString(dir.path()));
  }

  // With no run under way, closeEvent accepts the close at once.
  void closingWhileIdleEndsAtOnce() {
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QVERIFY(w.form.close());
    QVERIFY(!w.form.isVisible());
  }

  void closeMainWindowLeavesTheWindowUpUntilTheRunReturns() {
    cardwharf::testing::TempDir dir;
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", "x")));
    // With no session created, the run shows the link error and requests an end. onRunEnded
    // confirms the window was still visible at that point, and it is hidden only after the click
    // has returned.
    w.target.sessionResult = cardwharf::OpenSessionResult::notCreated;
    bool visibleAtRunEnd = false;
    w.target.onRunEnded = [&] { visibleAtRunEnd = w.form.isVisible(); };
    QString text;
    ModalWatcher watch8([&](QWidget* modal) { text = qobject_cast<QMessageBox*>(modal)->text(); });
    QTest::mouseClick(w.parts.Button1, Qt::LeftButton);
    QCOMPARE(text, QStringLiteral("Unable to create OLE link to Quillmere!"));
    QVERIFY(visibleAtRunEnd);
    QVERIFY(!w.form.isVisible());  // closed once the run had returned
  }

  void anErrorBoxAfterAnEndRequestClosesByItself() {
    cardwharf::testing::TempDir dir;
    cardwharf::testing::FaultyFileSystem fs;
    // The import cannot read the copy back, after the window has handled its events.
    fs.failOn(cardwharf::testing::FsOp::duplicate, 1, EMFILE);
    Window w(fs);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", "h\r\n")));
    // The user closes the window while the run lets events through.
    QCoreApplication::postEvent(&w.form, new QCloseEvent);
    ModalWatcher watch9([](QWidget*) {});
    w.form.Button1Click();
    // The run's error came after the end request, and the watcher never found a modal widget: no
    // box waited for the user.
    QVERIFY(!watch9.seen());  // the box never waited for anyone
    QCOMPARE(w.target.runEndedCalls, 1);
    QCOMPARE(w.parts.Button1->text(), QStringLiteral("&Convert"));
    QVERIFY(!w.form.isVisible());
  }

  // Return, Enter and Space on each of the two buttons when it has the focus.
  void enterPressesAFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Convert, Return") << "Button1" << int(Qt::Key_Return);
    QTest::newRow("Convert, Enter") << "Button1" << int(Qt::Key_Enter);
    QTest::newRow("Convert, Space") << "Button1" << int(Qt::Key_Space);
    QTest::newRow("Open, Return") << "BitBtn1" << int(Qt::Key_Return);
    QTest::newRow("Open, Enter") << "BitBtn1" << int(Qt::Key_Enter);
    QTest::newRow("Open, Space") << "BitBtn1" << int(Qt::Key_Space);
  }

  void enterPressesAFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    cardwharf::testing::TempDir dir;
    Window w;
    w.form.show();
    // The window must be active for key clicks to reach the focused button.
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", exportOf(1))));
    auto* pressed = w.form.findChild<QPushButton*>(button);
    pressed->setFocus();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pressed));
    ModalWatcher watch([](QWidget*) {});
    QTest::keyClick(pressed, Qt::Key(key));
    if (button == "Button1") {
      QCOMPARE(w.target.openSessionCalls, 1);
      QCOMPARE(w.parts.Button1->text(), QStringLiteral("&Convert"));
    } else {
      // The Open button's dialog is modal, and the watcher rejects it. QTRY gives the watcher's
      // timer time to find it.
      QTRY_VERIFY(watch.seen());  // the file dialog opened
      QCOMPARE(w.target.openSessionCalls, 0);
    }
  }

  // Qt gives default-button behaviour only to dialogs, and the window is a plain widget. So Return
  // in the file box presses no button, though both are autoDefault.
  void enterInTheFileBoxPressesNothing() {
    cardwharf::testing::TempDir dir;
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", exportOf(1))));
    ModalWatcher watch([](QWidget*) {});
    QTest::keyClick(w.parts.Edit1, Qt::Key_Return);
    // Leaves time for any delayed click to fire before checking that no run started.
    QTest::qWait(50);
    QCOMPARE(w.target.openSessionCalls, 0);
    QVERIFY(!watch.seen());
  }

  // Eight rows: four ways of pressing, each made during the run and at its very end.
  void aPressDuringARunStartsNoSecondRun_data() {
    QTest::addColumn<Press>("how");
    QTest::addColumn<bool>("afterTheLastEvents");
    const std::pair<const char*, Press> presses[] = {{"mouse", Press::mouse},
                                                     {"Space", Press::space},
                                                     {"Enter", Press::enter},
                                                     {"Alt+C", Press::altC}};
    for (const auto& [name, how] : presses) {
      // Handled by the run among its events.
      QTest::newRow(qPrintable(QStringLiteral("%1 amid the run").arg(name))) << how << false;
      // Queued after the run last let events through, so delivered only
      // once its passes are over.
      QTest::newRow(qPrintable(QStringLiteral("%1 at the run's end").arg(name))) << how << true;
    }
  }

  void aPressDuringARunStartsNoSecondRun() {
    QFETCH(Press, how);
    QFETCH(bool, afterTheLastEvents);
    cardwharf::testing::TempDir dir;
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", exportOf(20))));
    // Without slowContacts the clock stands still, so the press queued after the twentieth contact
    // is first handled in runEnding, still inside the run.
    if (!afterTheLastEvents) w.slowContacts();
    int row = 0;
    // Keeps the slowing hook and calls it from the new one, so both take effect.
    auto slow = w.target.onPost;
    w.target.onPost = [&](cardwharf::fieldtyp& r) {
      if (slow) slow(r);
      // The press waits in the queue until the window next handles events.
      if (++row == (afterTheLastEvents ? 20 : 2)) {
        // singleShot(0) queues the press, so it happens only when the window next handles events,
        // inside the run. With slow contacts that is just after the second contact; otherwise it
        // is in runEnding. Either way the run is under way and the press is dropped.
        QTimer::singleShot(0, &w.form, [&] { press(w.form, how); });
      }
    };
    QTest::mouseClick(w.parts.Button1, Qt::LeftButton);
    // Alt+C clicks the button after a short animation delay, so the test waits long enough for
    // that click to have been dropped too.
    QTest::qWait(300);  // long enough for Alt+C's delayed click
    QCOMPARE(w.target.openSessionCalls, 1);
    QCOMPARE(w.target.rows.size(), std::size_t{20});
    QCOMPARE(w.parts.Button1->text(), QStringLiteral("&Convert"));
    // The event filter swallowed the press itself, so the button never went down and no later
    // release or timer could click it.
    QVERIFY(!w.parts.Button1->isDown());

    // The next press, once the run is over, starts the next run.
    w.target.onPost = nullptr;
    press(w.form, how);
    QTRY_COMPARE(w.target.openSessionCalls, 2);
  }

  // During a run the user types into the box and opens the dialog. The run still reads the export
  // it began with, and the dialog's choice serves the next run.
  void theFileBoxAndTheOpenDialogServeTheNextRun() {
    cardwharf::testing::TempDir dir;
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    std::string first = dir.write("first.csv", exportOf(20));
    std::string second = dir.write("second.csv", exportOf(3));
    w.parts.Edit1->setText(QString::fromStdString(first));
    w.slowContacts();
    auto slow = w.target.onPost;
    int row = 0;
    bool dialogUpAtRunEnd = false;
    QString boxAtRunEnd;
    w.target.onPost = [&](cardwharf::fieldtyp& r) {
      slow(r);
      ++row;
      if (row == 2) {
        QTimer::singleShot(0, &w.form, [&] {
          w.parts.Edit1->setFocus();
          QTest::keyClicks(w.parts.Edit1, ".typed");
        });
      }
      if (row == 5) {
        // During a run, BitBtn1Click uses open() and returns at once. The 3 s reject only bounds
        // the test in case the dialog blocked the run.
        QTimer::singleShot(0, &w.form, [&] { QTest::mouseClick(w.parts.BitBtn1, Qt::LeftButton); });
        // Were the run to wait for the dialog, it would wait until then.
        QTimer::singleShot(3000, w.parts.OpenDialog1, &QDialog::reject);
      }
    };
    w.target.onRunEnded = [&] {
      dialogUpAtRunEnd = w.parts.OpenDialog1->isVisible();
      boxAtRunEnd = w.parts.Edit1->text();
    };
    QTest::mouseClick(w.parts.Button1, Qt::LeftButton);
    // The run went on to its end, reading the export it began with, while
    // the dialog stood open.
    QCOMPARE(w.target.rows.size(), std::size_t{20});
    QVERIFY(dialogUpAtRunEnd);
    QCOMPARE(boxAtRunEnd, QString::fromStdString(first) + ".typed");
    // The dialog's choice lands in the file box for the next run.
    w.parts.OpenDialog1->setDirectory(QString::fromStdString(dir.path()));
    auto* name = w.parts.OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setText(QString::fromStdString(second));
    // accepted() puts the chosen file in the box through the window's dialog handler.
    QMetaObject::invokeMethod(w.parts.OpenDialog1, "accept");
    QTRY_VERIFY(!w.parts.OpenDialog1->isVisible());
    QCOMPARE(w.parts.Edit1->text(), QString::fromStdString(second));
    w.target.onPost = nullptr;
    w.target.onRunEnded = nullptr;
    QTest::mouseClick(w.parts.Button1, Qt::LeftButton);
    // The scripted target's rows accumulate across runs: 20 from the first export plus 3 from the
    // second.
    QCOMPARE(w.target.rows.size(), std::size_t{23});
  }

  void closingDuringARunEndsOnceTheRunHasReturned() {
    cardwharf::testing::TempDir dir;
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", exportOf(20))));
    w.slowContacts();
    auto slow = w.target.onPost;
    int row = 0;
    w.target.onPost = [&](cardwharf::fieldtyp& r) {
      slow(r);
      // The close arrives while the run lets events through. closeEvent ignores it and sets the
      // end request, and Button1Click closes the window after the run returns.
      if (++row == 3) QCoreApplication::postEvent(&w.form, new QCloseEvent);
    };
    bool visibleAtRunEnd = false;
    w.target.onRunEnded = [&] { visibleAtRunEnd = w.form.isVisible(); };
    ModalWatcher watch([](QWidget*) {});
    QTest::mouseClick(w.parts.Button1, Qt::LeftButton);
    QCOMPARE(w.target.rows.size(), std::size_t{20});  // the run went on to its end
    QVERIFY(visibleAtRunEnd);
    QVERIFY(w.form.endRequested());
    QVERIFY(!w.form.isVisible());
    QVERIFY(!watch.seen());  // and nothing more was said
  }

  // The expected cursor of each control while a run is busy, matching the direct setBusy checks
  // above.
  void cursorsDuringARun_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<Qt::CursorShape>("busy");
    QTest::newRow("window") << "Form1" << Qt::WaitCursor;
    QTest::newRow("label") << "Label1" << Qt::WaitCursor;
    QTest::newRow("Convert button") << "Button1" << Qt::WaitCursor;
    QTest::newRow("instruction text") << "Memo1" << Qt::WaitCursor;
    QTest::newRow("file box") << "Edit1" << Qt::IBeamCursor;
    QTest::newRow("Open button") << "BitBtn1" << Qt::ArrowCursor;
  }

  void cursorsDuringARun() {
    QFETCH(QString, control);
    QFETCH(Qt::CursorShape, busy);
    cardwharf::testing::TempDir dir;
    Window w;
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", exportOf(2))));
    QWidget* widget = control == "Form1" ? &w.form : w.form.findChild<QWidget*>(control);
    // setBusy sets the text's cursor on its viewport, not on the text edit itself.
    if (control == "Memo1") widget = w.parts.Memo1->viewport();
    Qt::CursorShape idle = widget->cursor().shape();
    // BlankCursor marks that the hook never ran; a run without contacts would fail the first
    // comparison.
    Qt::CursorShape during = Qt::BlankCursor;
    // Read while a contact is being posted, in the middle of the run.
    w.target.onPost = [&](cardwharf::fieldtyp&) { during = widget->cursor().shape(); };
    w.form.Button1Click();
    QCOMPARE(during, busy);
    QCOMPARE(widget->cursor().shape(), idle);
  }

  // A press and release posted before the click are delivered only when the run lets events
  // through. The filter drops the press, and the release then finds the button not down, so it
  // clicks nothing.
  void aClickDuringTheRunStartsNothing() {
    cardwharf::testing::TempDir dir;
    Window w;
    w.parts.Edit1->setText(QString::fromStdString(dir.write("c.csv", "h\r\n")));
    // A click waiting in the queue reaches the window inside the run.
    QCoreApplication::postEvent(
        w.parts.Button1, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        w.parts.Button1, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
                                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    w.form.Button1Click();
    QCOMPARE(w.target.openSessionCalls, 1);
    QCOMPARE(w.parts.Button1->text(), QStringLiteral("&Convert"));
  }
};

// Creates the application object and runs every private slot of Form1Test, each data-driven slot
// once per row.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
