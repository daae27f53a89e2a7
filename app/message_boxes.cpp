#include "app/message_boxes.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace cardwharf {
namespace {

// Keeps a box's frame centred on the screen's work area while the box is
// laid out and framed: at its showing, whenever its size changes, at every
// event until the window manager has given it its frame (which happens some
// events after the showing), and at every move in the box's first second
// (a window manager may still place a dialog by its own rule, over its
// parent, after it has framed it; on a loaded machine that comes late). A
// box the user drags later stays where it is put. Lives on the stack beside
// the box.
class ScreenCentring final : public QObject {
 public:
  explicit ScreenCentring(QWidget& box) : box_(box) { box_.installEventFilter(this); }
  ~ScreenCentring() override { box_.removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &box_) return false;
    if (event->type() == QEvent::Show) shown_.start();
    bool settling = shown_.isValid() && shown_.elapsed() < kSettlingMs;
    if (box_.isVisible() &&
        (!framed_ || event->type() == QEvent::Show || event->type() == QEvent::Resize ||
         (event->type() == QEvent::Move && settling))) {
      centre();
    }
    return false;
  }

 private:
  void centre() {
    const QScreen* screen = box_.screen() ? box_.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect area = screen->availableGeometry();
    QRect frame = box_.frameGeometry();
    QPoint place(area.x() + (area.width() - frame.width()) / 2,
                 area.y() + (area.height() - frame.height()) / 2);
    if (box_.windowHandle() != nullptr && !box_.windowHandle()->frameMargins().isNull()) {
      framed_ = true;
    }
    // move() places a window's frame.
    if (frame.topLeft() != place) box_.move(place);
  }

  static constexpr qint64 kSettlingMs = 1000;

  QWidget& box_;
  bool framed_ = false;
  QElapsedTimer shown_;
};

void run(QMessageBox& box, bool closeAtOnce) {
  // One plain "OK" (a standard button would carry the style's icon), centred
  // below the text; Enter and Esc both press it.
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  if (auto* buttons = box.findChild<QDialogButtonBox*>()) buttons->setCenterButtons(true);
  box.setWindowModality(Qt::ApplicationModal);
  ScreenCentring centring(box);
  if (closeAtOnce) {
    box.show();
    box.close();
    return;
  }
  box.exec();
}

}  // namespace

void showErrorBox(const QString& message, bool closeAtOnce) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message);
  box.setObjectName(QStringLiteral("errorBox"));
  // Wrap between words at half the screen's width.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    label->setWordWrap(true);
    if (screen != nullptr) label->setMaximumWidth(screen->availableGeometry().width() / 2);
  }
  run(box, closeAtOnce);
}

QString failureText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void showFailureBox(const QString& message, bool closeAtOnce) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Cardwharf"), failureText(message));
  box.setObjectName(QStringLiteral("failureBox"));
  run(box, closeAtOnce);
}

}  // namespace cardwharf
