// FormParts: the main window's controls as a test or a benchmark finds them,
// by their object names, the way an accessibility tool or a test robot
// finds them in the running program. The window keeps its controls to
// itself; this is the one place outside it that knows their names. The
// pointers belong to the window and live as long as it does. For the
// thread that owns the window.

#ifndef CARDWHARF_APP_TESTING_FORM_PARTS_H_
#define CARDWHARF_APP_TESTING_FORM_PARTS_H_

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace cardwharf::testing {

struct FormParts {
  // Finds each control of `form` by its object name; a control that is not
  // there stops the program with a message, as no test could go on.
  explicit FormParts(const QWidget& form);

  QFileDialog* OpenDialog1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QLabel* Label1;
  QPushButton* BitBtn1;
  QPlainTextEdit* Memo1;
};

}  // namespace cardwharf::testing

#endif  // CARDWHARF_APP_TESTING_FORM_PARTS_H_
