// The device editor window: a thin Qt dialog over DeviceConfigLogic. Controls carry object
// names (see the .cc) and are bound to their control ids; the tab order follows the
// template. exec() runs the opening steps first, every time, so one editor can be shown
// again after a refused add and keeps what was entered.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "configure/device_config_logic.h"
#include "configure/qt_exchange_fields.h"

class CDacsConfig;
class QPushButton;

class CDeviceConfigDlg : public QDialog {
  Q_OBJECT

 public:
  // A new device: its id is the highest id of `config` plus 1.
  explicit CDeviceConfigDlg(const CDacsConfig& config, QWidget* parent = nullptr);
  ~CDeviceConfigDlg() override;

  // Loads a record to edit; call before exec().
  void SetEntry(const CDacsEntry& entry) { logic_.SetEntry(entry); }

  // Runs the opening steps, then the dialog modally. Accepted means m_entry holds the record.
  int exec() override;

  // The opening steps alone (exec() calls it); for showing the editor without a modal run.
  void OnInitDialog();

  // The control with `id`, or nullptr.
  QWidget* Control(int id) const { return fields_.Control(id); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void OnBnClickedOk();
  void OnBnClickedCancel();
  void OnCbnSelchangeProduct();

  DeviceConfigLogic logic_;
  QtExchangeFields fields_;
  // True while the product list is filled or set by the program, not by the user.
  bool filling_product_list_ = false;
  // True while a focus-loss handler runs, so its own prompt does not run it again.
  bool in_kill_focus_ = false;

 public:
  // The edited record; read after an accepted run.
  CDacsEntry& m_entry;
};
