#include "configure/qt_exchange_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QValidator>
#include <QVariant>
#include <algorithm>

#include "platform/prompts.h"

namespace {

bool IsLineBreak(QChar c) { return c == QChar('\r') || c == QChar('\n'); }

bool IsOneLine(const QString& text) {
  return std::none_of(text.begin(), text.end(),
                      [](QChar c) { return IsLineBreak(c) || c.isNull(); });
}

// Tells why a paste or drop was refused, as taking the field would: after the edit has gone
// back to its text, so the box does not interrupt the edit. A text that the program put there
// with a line break (taking refuses it) is no refused change and shows nothing here.
void ShowOneLinePromptLater(QLineEdit* edit) {
  if (edit->property("oneLinePromptPending").toBool()) return;
  const QVariant prompt = edit->property("oneLinePrompt");
  if (!prompt.isValid()) return;
  edit->setProperty("oneLinePromptPending", true);
  QTimer::singleShot(0, edit, [edit = QPointer<QLineEdit>(edit), prompt] {
    if (edit == nullptr) return;
    edit->setProperty("oneLinePromptPending", false);
    if (!IsOneLine(edit->text())) return;
    const QByteArray text = prompt.toString().toUtf8();
    platform::ShowPrompt(std::string(text.constData(), static_cast<size_t>(text.size())),
                         platform::PromptButtons::kOk, platform::PromptIcon::kWarning);
    edit->setFocus(Qt::OtherFocusReason);
  });
}

// A read-only line edit shows the window's colour behind its text, so that it does not look
// editable; it follows every change of the read-only state.
class ReadOnlyLook : public QObject {
 public:
  explicit ReadOnlyLook(QLineEdit* edit) : QObject(edit), edit_(edit) {
    edit->installEventFilter(this);
    Apply();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == edit_ && event->type() == QEvent::ReadOnlyChange) Apply();
    return false;
  }

 private:
  void Apply() {
    QPalette palette = edit_->palette();
    const QPalette usual =
        edit_->parentWidget() != nullptr ? edit_->parentWidget()->palette() : QPalette();
    palette.setBrush(QPalette::Base, edit_->isReadOnly() ? palette.window() : usual.base());
    edit_->setPalette(palette);
  }

  QLineEdit* edit_;
};

// Keeps a line edit to one line of text that a configuration file line can hold. A run of line
// breaks just before the cursor (the end of what was just pasted or dropped) is dropped; any
// other CR, LF or NUL refuses the change. Then the edit's own validator, where it had one,
// and the byte limit of the edit's "byteLimit" property, where set.
class OneLineValidator : public QValidator {
 public:
  // `edit` owns the validator; `inner` (may be null) is the edit's earlier validator.
  OneLineValidator(QLineEdit* edit, const QValidator* inner)
      : QValidator(edit), edit_(edit), inner_(inner) {}

  State validate(QString& input, int& position) const override {
    const int end = std::clamp(position, 0, static_cast<int>(input.size()));
    int start = end;
    while (start > 0 && IsLineBreak(input[start - 1])) --start;
    input.remove(start, end - start);
    position = start;
    if (!IsOneLine(input)) {
      ShowOneLinePromptLater(edit_);
      return Invalid;
    }
    const State state = inner_ != nullptr ? inner_->validate(input, position) : Acceptable;
    if (state == Invalid) return Invalid;
    const QVariant limit = edit_->property("byteLimit");
    if (limit.isValid() && input.toUtf8().size() > limit.toInt()) return Invalid;
    return state;
  }

  void fixup(QString& input) const override {
    if (inner_ != nullptr) inner_->fixup(input);
  }

 private:
  QLineEdit* edit_;
  const QValidator* inner_;
};

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToStdString(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Cuts `text` to at most `max_bytes` bytes of UTF-8 without splitting a character.
QString CutToBytes(const QString& text, int max_bytes) {
  QString cut = text;
  while (cut.toUtf8().size() > max_bytes) cut.chop(cut.back().isLowSurrogate() ? 2 : 1);
  return cut;
}

}  // namespace

void QtExchangeFields::Bind(int id, QWidget* control) {
  controls_[id] = control;
  auto* edit = qobject_cast<QLineEdit*>(control);
  if (edit != nullptr && dynamic_cast<const OneLineValidator*>(edit->validator()) == nullptr) {
    edit->setValidator(new OneLineValidator(edit, edit->validator()));
    new ReadOnlyLook(edit);
  }
}

QWidget* QtExchangeFields::Control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

std::string QtExchangeFields::FieldText(int id) const {
  QWidget* control = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return ToStdString(edit->text());
  if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
    return ToStdString(text->toPlainText());
  }
  if (auto* combo = qobject_cast<QComboBox*>(control)) return ToStdString(combo->currentText());
  if (auto* check = qobject_cast<QCheckBox*>(control)) return check->isChecked() ? "1" : "0";
  return {};
}

void QtExchangeFields::SetFieldText(int id, std::string_view text) {
  QWidget* control = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(ToQString(text));
    // A text longer than the field shows its start, not its end.
    edit->setCursorPosition(0);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    plain->setPlainText(ToQString(text));
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    if (combo->isEditable()) {
      combo->setEditText(ToQString(text));
    } else {
      const int index = combo->findText(ToQString(text), Qt::MatchExactly);
      if (index >= 0) combo->setCurrentIndex(index);
    }
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    check->setChecked(text == "1");
  }
}

void QtExchangeFields::LimitFieldText(int id, int max_bytes) {
  QWidget* control = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setProperty("byteLimit", max_bytes);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    if (plain->property("byteLimit").isValid()) {
      plain->setProperty("byteLimit", max_bytes);
      return;
    }
    plain->setProperty("byteLimit", max_bytes);
    QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [plain] {
      const int limit = plain->property("byteLimit").toInt();
      const QString text = plain->toPlainText();
      if (text.toUtf8().size() <= limit) return;
      QTextCursor cursor = plain->textCursor();
      const int position = cursor.position();
      const QString cut = CutToBytes(text, limit);
      plain->setPlainText(cut);
      cursor = plain->textCursor();
      cursor.setPosition(std::min(position, static_cast<int>(cut.size())));
      plain->setTextCursor(cursor);
    });
  }
}

void QtExchangeFields::SetFieldReadOnly(int id, bool read_only) {
  QWidget* control = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setReadOnly(read_only);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    plain->setReadOnly(read_only);
  } else if (control != nullptr) {
    control->setEnabled(!read_only);
  }
}

void QtExchangeFields::FocusField(int id) {
  QWidget* control = Control(id);
  if (control == nullptr) return;
  control->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) plain->selectAll();
}

void QtExchangeFields::SetOneLinePrompt(int id, std::string_view prompt) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
    edit->setProperty("oneLinePrompt", ToQString(prompt));
  }
}

void QtExchangeFields::SetFieldChoices(int id, const std::vector<std::string>& choices) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return;
  combo->clear();
  for (const std::string& choice : choices) combo->addItem(ToQString(choice));
  combo->setCurrentIndex(-1);
}

void QtExchangeFields::SetFieldMasked(int id, bool masked) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
    edit->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  }
}
