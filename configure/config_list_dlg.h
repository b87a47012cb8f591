// The device list window, the utility's main window: a thin Qt dialog over ConfigListLogic.
// Controls carry object names (see the .cc) and are bound to their control ids; the tab
// order follows the template. exec() runs the opening steps first.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "configure/config_list_logic.h"
#include "configure/qt_exchange_fields.h"

class CDacsConfig;
class QAction;
class QTableWidget;

namespace platform {
class ServiceManager;
}

class CConfigListDlg : public QDialog, private ConfigListWindow {
  Q_OBJECT

 public:
  // Report numbers of PrintReport.
  enum Report : int {
    kChangeHistoryReport = 1,
    kDataAcquisitionReport = 2,
    kAlarmParameterReport = 3,
    kDataDetailReport = 4,
  };

  // A window over `config` (not owned; the application's store). The restart uses
  // `services` when given (not owned), otherwise the system's service manager.
  explicit CConfigListDlg(CDacsConfig& config, platform::ServiceManager* services = nullptr,
                          QWidget* parent = nullptr);
  ~CConfigListDlg() override;

  // Runs the opening steps, then the window modally.
  int exec() override;
  // Escape, the close box and Alt+F4 come here: the window closes only when the logic lets it.
  void reject() override;
  // The opening steps alone (exec() calls it); for showing the window without a modal run.
  void OnInitDialog();

  // Shows "Unable to read conifguration." (with the device files kept as they are) once,
  // right after the window has opened.
  void ReportUnreadableConfigurationOnOpen() { report_unreadable_ = true; }

  // Prints report `report` (Report) after the print dialog.
  void PrintReport(int report);

  // The e-mail settings dialog (CSmtpServerConfig), run by the e-mail button once the
  // password passed; true when it ended with OK.
  bool RunEmailSettings() override;

  // The store the window edits.
  CDacsConfig& config() { return config_; }
  // The window's decisions, for tests and for the dialogs it runs.
  ConfigListLogic& logic() { return logic_; }
  // The control with `id`, or nullptr.
  QWidget* Control(int id) const { return fields_.Control(id); }

  // Replaces the device editor that the commands run (tests).
  void SetDeviceEditorFactoryForTesting(std::function<std::unique_ptr<DeviceEditor>()> factory) {
    editor_factory_ = std::move(factory);
  }

  // Menu handlers.
  void OnRevert() { logic_.OnRevert(); }
  void OnSave() { logic_.OnSave(); }
  void OnClearAllEntries() { logic_.OnClearAllEntries(); }
  void ExitAndRestartServer() { logic_.ExitAndRestartServer(); }
  void OnSetAdministratorPassword() { logic_.OnSetAdministratorPassword(); }
  void OnChangeHistoryReport() { PrintReport(kChangeHistoryReport); }
  void OnDataAcquisitionReport() { PrintReport(kDataAcquisitionReport); }
  void OnAlarmParameterReport() { PrintReport(kAlarmParameterReport); }
  void OnDataDetailReport() { PrintReport(kDataDetailReport); }
  void OnAbout();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // ConfigListWindow.
  void ShowRows(const std::vector<DeviceRow>& rows, int marked_item) override;
  int VerticalScrollPosition() const override;
  void SetVerticalScrollPosition(int position) override;
  std::unique_ptr<DeviceEditor> MakeDeviceEditor() override;
  void RunAdminPassword() override;
  bool RunExplainChange() override;

  void BuildControls();
  // Makes every column at least as wide as its header text in the header's font, and never
  // narrower than the template's width; the IP column holds any dotted address.
  void FitColumnsToHeaders();
  void BuildMenu();
  void OnSelectionChanged();
  void OnCellDoubleClicked(int row);

  CDacsConfig& config_;
  std::unique_ptr<platform::ServiceManager> own_services_;
  QtExchangeFields fields_;
  QTableWidget* list_ = nullptr;
  ConfigListLogic logic_;
  std::function<std::unique_ptr<DeviceEditor>()> editor_factory_;
  bool report_unreadable_ = false;
  // True while rows are put into the list, so its selection events are not taken as the user's.
  bool showing_rows_ = false;
};
