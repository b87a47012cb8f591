#include "configure/qt_exchange_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QValidator>

namespace {

// Refuses input longer than a number of UTF-8 bytes, so typing stops at the limit that
// taking checks.
class ByteLimitValidator : public QValidator {
 public:
  ByteLimitValidator(int max_bytes, QObject* parent) : QValidator(parent), max_bytes_(max_bytes) {}
  State validate(QString& input, int&) const override {
    return input.toUtf8().size() <= max_bytes_ ? Acceptable : Invalid;
  }

 private:
  int max_bytes_;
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

void QtExchangeFields::Bind(int id, QWidget* control) { controls_[id] = control; }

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
    if (edit->validator() == nullptr) {
      edit->setValidator(new ByteLimitValidator(max_bytes, edit));
    } else {
      edit->setMaxLength(max_bytes);
    }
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
