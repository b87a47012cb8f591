// The Describe Changes dialog: a thin Qt dialog over ExplainChangeLogic. It opens with the
// focus in the description; Enter there, or OK, hands the description to the store as the
// pending change reason; Cancel and Escape hand nothing over.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "configure/explain_change_logic.h"
#include "configure/qt_exchange_fields.h"

class CDacsConfig;

class CExplainChangeDlg : public QDialog {
  Q_OBJECT

 public:
  // `config` is not owned and must outlive the dialog.
  explicit CExplainChangeDlg(CDacsConfig& config, QWidget* parent = nullptr);
  ~CExplainChangeDlg() override;

  // The control with `id` (ExplainChangeLogic::Control), or nullptr.
  QWidget* Control(int id) const { return fields_.Control(id); }

  void OnBnClickedOk();
  void OnBnClickedCancel() { reject(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ExplainChangeLogic logic_;
  QtExchangeFields fields_;
};
