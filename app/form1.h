// TForm1, the main window, and Form1's display operations for a run.
//
// The window holds the file box, the Convert button (whose caption is the
// status line), the Open button with its file dialog and the instruction
// text. It serves the conversion run as its RunDisplay and hands each click
// of Convert to the run; it does no file or address book work itself. A
// failure that escapes a click is shown by the general failure display and
// never crosses Qt's event loop. Widgets are owned by the window; the
// Conversion it is given must outlive every click. GUI thread only.
//
// A run works inside the Convert click, on this thread, and lets the
// window's queued events through every few hundredths of a second. Of
// those, a press of Convert (mouse, Space, Enter, Alt+C) is dropped: one
// click gives one run. As the run's last step (runEnding) the window handles
// what was queued during the run once more, still as part of the run, so
// that a press made during the run is never taken for a new one. Whether a
// run is under way the window asks the Conversion, which keeps the one
// guard against a second run. The file box and
// the Open dialog stay usable; the dialog then opens without holding up the
// run, and what it or the box gives is for the next run. A close asked for
// during a run ends the program once the run has returned.

#ifndef CARDWHARF_APP_FORM1_H_
#define CARDWHARF_APP_FORM1_H_

#include <QCursor>
#include <QString>
#include <QWidget>

#include "convert/run_display.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cardwharf {

class Conversion;

class TForm1 final : public QWidget, public RunDisplay {
  Q_OBJECT

 public:
  TForm1();
  ~TForm1() override;

  // The run that Convert starts; set before the window is shown.
  void setConversion(Conversion* conversion) { conversion_ = conversion; }

  // The Open button: the file dialog, and its choice into the file box.
  // While a run works, the dialog opens and the call returns at once.
  void BitBtn1Click();
  // The Convert button: one conversion run.
  void Button1Click();

  // RunDisplay.
  std::string fileName() override;
  void setStatus(const std::string& text) override;
  void setBusy(bool busy) override;
  void processPendingEvents() override;
  void showError(const std::string& message) override;
  void closeMainWindow() override;
  void runEnding() override;

  // True once a request to end the program was taken up during a run.
  bool endRequested() const { return endRequested_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void setInstructionText();
  void setTabOrder();
  void connectHandlers();
  void applyOuterSize();
  void takeDialogChoice();
  // True while the Conversion's run is under way.
  bool runUnderWay() const;
  // True for input that would press the Convert button.
  static bool pressesButton(const QEvent* event);
  // Runs a click's work with the general failure display at its edge.
  template <typename Work>
  void guarded(Work work);

  // The components, in the order of their declaration; the window owns
  // them. Tests find them by their object names, which are these names.
  QFileDialog* OpenDialog1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QLabel* Label1;
  QPushButton* BitBtn1;
  QPlainTextEdit* Memo1;

  Conversion* conversion_ = nullptr;
  QString lastChoice_;
  QCursor memoCursor_;
  bool endRequested_ = false;
  bool sized_ = false;
};

// The seven lines of the instruction text.
QString instructionText();

}  // namespace cardwharf

#endif  // CARDWHARF_APP_FORM1_H_
