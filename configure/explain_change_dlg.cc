#include "configure/explain_change_dlg.h"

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
  setFixedSize(DialogUnits(0, 0, 421, 186).size());

  // Template order, which is the tab order.
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setGeometry(DialogUnits(248, 152, 62, 14));
  ok->setDefault(true);
  auto* description = new QPlainTextEdit(this);
  description->setObjectName("descriptionEdit");
  description->setGeometry(DialogUnits(53, 58, 278, 26));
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

  fields_.Bind(L::kOk, ok);
  fields_.Bind(L::kDescription, description);
  fields_.Bind(L::kCancel, cancel);
  connect(ok, &QPushButton::clicked, this, &CExplainChangeDlg::OnBnClickedOk);
  connect(cancel, &QPushButton::clicked, this, &CExplainChangeDlg::OnBnClickedCancel);
  logic_.OnInitDialog(fields_);
}

CExplainChangeDlg::~CExplainChangeDlg() = default;

void CExplainChangeDlg::OnBnClickedOk() {
  if (logic_.OnBnClickedOk(fields_)) accept();
}
