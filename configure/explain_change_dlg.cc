/*
 * Builds the description dialog at template positions and binds its three controls to
 * ExplainChangeLogic's control ids. The logic decides when OK may close the dialog. The
 * constructor creates the controls, sets the tab order and gives the description the focus. It
 * runs the logic's opening steps last, once every control is bound. Enter in the description goes
 * to the same OK handler as the button.
 */
#include "configure/explain_change_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "configure/dialog_template.h"

CExplainChangeDlg::CExplainChangeDlg(CDacsConfig& config, QWidget* parent)
    : QDialog(parent), logic_(config) {
  using L = ExplainChangeLogic;
  setObjectName("explainChangeDlg");
  setWindowTitle("Describe Changes");
  setFont(DialogFont());
  // 421 by 186 units give 631 by 302 pixels.
  setFixedSize(DialogUnits(0, 0, 421, 186).size());

  // Template order, which is the tab order.
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setGeometry(DialogUnits(248, 152, 62, 14));
  ok->setDefault(true);
  auto* description = new QPlainTextEdit(this);
  description->setObjectName("descriptionEdit");
  description->setGeometry(DialogUnits(53, 58, 278, 26));
  // Tab leaves the description instead of typing a tab character, so the tab order set below
  // works.
  description->setTabChangesFocus(true);
  TemplateBitmap(171, QRect(19, 42, 386, 8), this);
  TemplateBitmap(175, QRect(7, 18, 228, 26), this);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancelButton");
  cancel->setGeometry(DialogUnits(173, 152, 61, 14));
  auto* note = new QLabel(
      "Please provide this description carefully.  It is not editable after today however if "
      "you repeat this function today the field will be overwritten.",
      this);
  note->setGeometry(DialogUnits(46, 92, 311, 29));
  note->setWordWrap(true);
  setTabOrder(ok, description);
  setTabOrder(description, cancel);
  // The administrator starts typing the reason at once; a first blank must not press OK.
  description->setFocus(Qt::OtherFocusReason);
  // The filter sees Enter before the editor would insert a line break.
  description->installEventFilter(this);

  fields_.Bind(L::kOk, ok);
  fields_.Bind(L::kDescription, description);
  fields_.Bind(L::kCancel, cancel);
  connect(ok, &QPushButton::clicked, this, &CExplainChangeDlg::OnBnClickedOk);
  connect(cancel, &QPushButton::clicked, this, &CExplainChangeDlg::OnBnClickedCancel);
  // Runs after every Bind call so the logic can reach each control.
  logic_.OnInitDialog(fields_);
}

CExplainChangeDlg::~CExplainChangeDlg() = default;

bool CExplainChangeDlg::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the description confirms, as the default button does from any field.
  if (watched == Control(ExplainChangeLogic::kDescription) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only a bare Enter, with the keypad flag allowed, confirms; Shift+Enter and the like reach
    // the editor.
    if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      OnBnClickedOk();
      // Consuming the key keeps the line break out of the description.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CExplainChangeDlg::OnBnClickedOk() {
  // When the logic refuses, the dialog stays open.
  if (logic_.OnBnClickedOk(fields_)) accept();
}
