/*
 * Builds each prompt as a modal QMessageBox. ButtonsOf pairs the requested set with Qt standard
 * buttons and answers, IconOf maps the icon, and Show runs a PromptBox and maps the clicked button
 * back to an answer. The order of each ButtonsOf list is the index space of default_button.
 * PromptBox blocks Escape and closing for Yes/No boxes, so those end only through a button.
 */
#include "configure/qt_prompts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

// A box that ignores Escape and the close box when it must be answered by a button.
class PromptBox : public QMessageBox {
 public:
  // Dropping the close-button hint leaves no close box in the title bar.
  PromptBox(bool needs_button, QWidget* parent) : QMessageBox(parent), needs_button_(needs_button) {
    if (needs_button_) setWindowFlag(Qt::WindowCloseButtonHint, false);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Only the Cancel key sequence (Escape) is swallowed, so it never reaches QMessageBox, which
    // would answer it through its escape button. Other keys pass through.
    if (needs_button_ && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (needs_button_) {
      // Ignoring the event keeps the box open whatever asked it to close.
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  bool needs_button_;
};

// Element order is the index used by Show's default_button: 0 is OK or Yes.
std::vector<std::pair<QMessageBox::StandardButton, PromptAnswer>> ButtonsOf(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::kOk:
      return {{QMessageBox::Ok, PromptAnswer::kOk}};
    case PromptButtons::kOkCancel:
      return {{QMessageBox::Ok, PromptAnswer::kOk}, {QMessageBox::Cancel, PromptAnswer::kCancel}};
    case PromptButtons::kYesNo:
      return {{QMessageBox::Yes, PromptAnswer::kYes}, {QMessageBox::No, PromptAnswer::kNo}};
    case PromptButtons::kYesNoCancel:
      return {{QMessageBox::Yes, PromptAnswer::kYes},
              {QMessageBox::No, PromptAnswer::kNo},
              {QMessageBox::Cancel, PromptAnswer::kCancel}};
  }
  // Reached only for a value outside the enum; such a box gets a lone OK.
  return {{QMessageBox::Ok, PromptAnswer::kOk}};
}

QMessageBox::Icon IconOf(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::kNone:
      return QMessageBox::NoIcon;
    case PromptIcon::kInformation:
      return QMessageBox::Information;
    case PromptIcon::kWarning:
      return QMessageBox::Warning;
    case PromptIcon::kError:
      return QMessageBox::Critical;
    case PromptIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QtPrompts::QtPrompts(std::string caption) : caption_(std::move(caption)) {}

PromptAnswer QtPrompts::Show(std::string_view text, PromptButtons buttons, PromptIcon icon,
                             int default_button) {
  const auto choices = ButtonsOf(buttons);
  // Only a Yes/No box must be answered by a button. The parent is whichever window is active,
  // possibly none.
  PromptBox box(buttons == PromptButtons::kYesNo, QApplication::activeWindow());
  box.setObjectName("prompt");
  box.setWindowTitle(QString::fromUtf8(caption_.data(), static_cast<qsizetype>(caption_.size())));
  // Plain text keeps markup-like characters in the message from being rendered as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  box.setIcon(IconOf(icon));
  QMessageBox::StandardButtons standard;
  for (const auto& [button, answer] : choices) standard |= button;
  box.setStandardButtons(standard);
  // An out-of-range index falls back to the first button. For example, default_button 2 on a
  // Yes/No box (two entries) gives Yes, and so does -1.
  const size_t default_index =
      default_button >= 0 && static_cast<size_t>(default_button) < choices.size()
          ? static_cast<size_t>(default_button)
          : 0;
  box.setDefaultButton(choices[default_index].first);
  box.exec();

  // clickedButton is null when the box closed without a button; the loop then matches nothing and
  // the switch below picks the answer.
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, answer] : choices) {
    if (clicked != nullptr && clicked == box.button(button)) return answer;
  }
  // Not answered by a button (the box went away some other way): the answer that changes
  // nothing.
  switch (buttons) {
    case PromptButtons::kOk:
      return PromptAnswer::kOk;
    case PromptButtons::kYesNo:
      return PromptAnswer::kNo;
    case PromptButtons::kOkCancel:
    case PromptButtons::kYesNoCancel:
      return PromptAnswer::kCancel;
  }
  return PromptAnswer::kCancel;
}
