/*
 * Gives tests typed pointers to the main window's controls, each looked up by object name once, at
 * construction; a missing control aborts the process at once, so a test never goes on with a null
 * pointer.
 */
#include "app/testing/form_parts.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace cardwharf::testing {
namespace {

template <typename Control>
Control* find(const QWidget& form, const char* name) {
  // findChild searches all descendants, not only direct children, and gives null when no object of
  // that type bears the name.
  Control* control = form.findChild<Control*>(QString::fromLatin1(name));
  if (control == nullptr) {
    std::fprintf(stderr, "The window has no control named %s\n", name);
    std::abort();
  }
  return control;
}

}  // namespace

FormParts::FormParts(const QWidget& form)
    : OpenDialog1(find<QFileDialog>(form, "OpenDialog1")),
      Edit1(find<QLineEdit>(form, "Edit1")),
      Button1(find<QPushButton>(form, "Button1")),
      Label1(find<QLabel>(form, "Label1")),
      BitBtn1(find<QPushButton>(form, "BitBtn1")),
      Memo1(find<QPlainTextEdit>(form, "Memo1")) {}

}  // namespace cardwharf::testing
