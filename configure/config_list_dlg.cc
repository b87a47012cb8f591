/*
 * Builds the device list window: a black, fixed-size client area under a menu bar, holding a
 * device table, buttons and text fields placed in dialog units. Each control is bound by id in
 * fields_, and its signal forwards to ConfigListLogic. The logic holds the behaviour and calls
 * back into this window, passed to it as *this, to show rows, run the sub-dialogs and print
 * reports. The service manager is the caller's, or one the window creates and owns when none is
 * given. exec runs the logic's opening steps before the modal loop, and every close request goes
 * through the logic, which may keep the window open.
 */
#include "configure/config_list_dlg.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "configure/about_dlg.h"
#include "configure/admin_password.h"
#include "configure/config_reports.h"
#include "configure/device_config_dlg.h"
#include "configure/dialog_template.h"
#include "configure/explain_change_dlg.h"
#include "configure/smtp_server_config.h"
#include "platform/prompts.h"
#include "platform/service_manager.h"
#include "shared/dacs_config.h"

namespace {

using L = ConfigListLogic;

// Index of the IP column in kColumns; FitColumnsToHeaders widens this column so a full dotted
// address fits.
constexpr int kIpColumn = 2;

struct Column {
  const char* title;
  int width;
};

// Header text and starting width in pixels of each column, in column order; FitColumnsToHeaders
// can only widen these widths.
constexpr Column kColumns[ConfigListLogic::kColumnCount] = {
    {"Device ID", 65},
    {"Device Name", 80},
    {"IP", 70},
    {"Port", 37},
    {"MaxValue", 60},
    {"MinValue", 60},
    {"Stage 1 Value Alarm Interval", 150},
    {"Stage 2 Value Alarm Interval", 150},
    {"Stage 1 Comm Alarm Interval", 150},
    {"Stage 2 Comm Alarm Interval", 150},
};

// Passing the byte length converts the whole string rather than stopping at a zero byte.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The device editor of the window.
class QtDeviceEditor : public DeviceEditor {
 public:
  // The device dialog is a member built with the window as parent, so it lives as long as this
  // editor.
  QtDeviceEditor(const CDacsConfig& config, QWidget* parent) : dialog_(config, parent) {}
  void SetEntry(const CDacsEntry& entry) override { dialog_.SetEntry(entry); }
  bool Run() override { return dialog_.exec() == QDialog::Accepted; }
  // Returns a copy of the dialog's m_entry, the entry as the dialog holds it after Run.
  CDacsEntry Entry() const override { return dialog_.m_entry; }

 private:
  CDeviceConfigDlg dialog_;
};

// The application's colours, set explicitly so that they do not inherit the black window's.
QPalette DefaultColours() {
  QPalette palette = QApplication::palette();
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Button,
                                   QPalette::ButtonText, QPalette::Base, QPalette::Text}) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      // Writing each colour back unchanged marks the role as set in this palette, while the values
      // stay those of the application.
      palette.setColor(group, role, palette.color(group, role));
    }
  }
  return palette;
}

// A static text as the template draws it: default colours on the black window.
QLabel* StaticText(const char* text, const QRect& rect, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(DialogUnits(rect.x(), rect.y(), rect.width(), rect.height()));
  label->setPalette(DefaultColours());
  // Filling its own background keeps the black parent from showing behind the text.
  label->setAutoFillBackground(true);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// With a null services, the window creates a SystemServiceManager, keeps it in own_services_ and
// gives the logic that one. fields_ reaches the logic before any control is bound to it.
CConfigListDlg::CConfigListDlg(CDacsConfig& config, platform::ServiceManager* services,
                               QWidget* parent)
    : QDialog(parent),
      config_(config),
      own_services_(services == nullptr ? std::make_unique<platform::SystemServiceManager>()
                                        : nullptr),
      logic_(config, fields_, *this, services != nullptr ? *services : *own_services_) {
  setObjectName("configListDlg");
  setWindowTitle("Halvorine Server Configuration Utility");
  setFont(DialogFont());
  // BuildControls has to come first because it creates the layout that BuildMenu and the next line
  // reach through layout(), which would otherwise be null.
  BuildControls();
  BuildMenu();
  // A fixed size, as the template's dialog has: the window takes the size of its client area
  // and menu bar, and offers no maximize button.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
}

CConfigListDlg::~CConfigListDlg() = default;

void CConfigListDlg::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  // With no margins, the client area fills the window below the menu bar.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* client = new QWidget(this);
  client->setObjectName("clientArea");
  // Because the layout uses SetFixedSize, this size sets the window's size.
  client->setFixedSize(DialogUnits(0, 0, 685, 322).size());
  // The window's background is black; every control keeps its own colours.
  QPalette black = client->palette();
  black.setColor(QPalette::Window, Qt::black);
  client->setPalette(black);
  client->setAutoFillBackground(true);
  layout->addWidget(client);

  // Every control gets the application's colours, so none takes the black of the client area.
  auto place = [](QWidget* widget, int x, int y, int w, int h) {
    widget->setGeometry(DialogUnits(x, y, w, h));
    widget->setPalette(DefaultColours());
  };
  // Creates, places and binds a button, then forwards its clicks to whichever logic member handler
  // points at.
  auto button = [&](int id, const char* name, const char* text, int x, int y, int w, int h,
                    void (ConfigListLogic::*handler)()) {
    auto* push = new QPushButton(QString::fromUtf8(text), client);
    push->setObjectName(name);
    place(push, x, y, w, h);
    fields_.Bind(id, push);
    connect(push, &QPushButton::clicked, this, [this, handler] { (logic_.*handler)(); });
    return push;
  };
  // textChanged also fires when the text is set from code, so the handler runs on programmatic
  // changes as well as on typing.
  auto edit = [&](int id, const char* name, int x, int y, int w, int h,
                  void (ConfigListLogic::*handler)()) {
    auto* line = new QLineEdit(client);
    line->setObjectName(name);
    place(line, x, y, w, h);
    fields_.Bind(id, line);
    connect(line, &QLineEdit::textChanged, this, [this, handler] { (logic_.*handler)(); });
    return line;
  };

  // Template order, which is the tab order.
  list_ = new QTableWidget(0, ConfigListLogic::kColumnCount, client);
  list_->setObjectName("deviceList");
  place(list_, 7, 102, 678, 134);
  fields_.Bind(L::kDeviceList, list_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells cannot be edited in place.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  // Tab leaves the list for the next control, as in any dialog.
  list_->setTabKeyNavigation(false);
  // The table never reorders itself; a header click is only reported to the logic, with its column
  // index.
  list_->setSortingEnabled(false);
  list_->verticalHeader()->hide();
  // Each row is the font's height plus 4 pixels.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setHighlightSections(false);
  for (int column = 0; column < ConfigListLogic::kColumnCount; ++column) {
    list_->setHorizontalHeaderItem(column, new QTableWidgetItem(kColumns[column].title));
  }
  // Called after the header items exist, since it measures their size hints.
  FitColumnsToHeaders();
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { logic_.OnDeviceListColumnClick(column); });
  // Selection changes reach the logic through OnSelectionChanged, which ignores the changes
  // ShowRows makes.
  connect(list_, &QTableWidget::itemSelectionChanged, this, &CConfigListDlg::OnSelectionChanged);
  connect(list_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { OnCellDoubleClicked(row); });

  // A braced list is evaluated left to right, so the controls are created in this order, and the
  // loop below turns that order into the tab order.
  QWidget* order[] = {
      list_,
      button(L::kInsert, "insertButton", "Insert", 20, 296, 61, 15, &ConfigListLogic::OnInsert),
      button(L::kRemove, "removeButton", "Remove", 215, 296, 63, 15, &ConfigListLogic::OnRemove),
      button(L::kEdit, "editButton", "Edit", 149, 296, 60, 15, &ConfigListLogic::OnEdit),
      button(L::kDuplicate, "duplicateButton", "Duplicate", 85, 296, 58, 15,
             &ConfigListLogic::OnDuplicate),
      nullptr,  // the banner takes no focus
      // Wider than the template's, and clear of the window's edge by the list's margin.
      button(L::kCloseRestart, "closeRestartButton", "Close/restart server", 596, 296, 82, 15,
             &ConfigListLogic::ExitAndRestartServer),
      edit(L::kServerDescription, "serverDescriptionEdit", 142, 240, 175, 12,
           &ConfigListLogic::OnChangeServerDescription),
      button(L::kConfigureEmail, "configureEmailButton",
             "Configure/Test Email/Text Alarm Notifications", 453, 67, 173, 16,
             &ConfigListLogic::OnConfigureEmail),
      edit(L::kVoiceKey, "voiceKeyEdit", 529, 43, 98, 12,
           &ConfigListLogic::OnChangeVoiceAlarmPassword),
      edit(L::kAdminPassword, "adminPasswordEdit", 529, 23, 98, 12,
           &ConfigListLogic::OnChangeAdminPassword),
      // Narrower fields than the template's leave Show/Hide room for its text.
      button(L::kShowHide, "showHideButton", "Show/Hide", 632, 22, 46, 14,
             &ConfigListLogic::OnShowHidePassword),
      // The key is masked like the password, so it gets the same button, level with its field.
      button(L::kShowHideVoiceKey, "showHideVoiceKeyButton", "Show/Hide", 632, 42, 46, 14,
             &ConfigListLogic::OnShowHideVoiceKey),
  };
  TemplateBitmap(138, QRect(7, 7, 407, 70), client)->setObjectName("banner");
  StaticText("Halvorine Server Description:", QRect(7, 240, 114, 12), client);
  StaticText("Voice Alarm Notification Password", QRect(427, 41, 94, 17), client);
  StaticText("Administrator Password", QRect(427, 23, 94, 12), client);

  // The voice-call key is a secret too: shown masked.
  qobject_cast<QLineEdit*>(Control(L::kVoiceKey))->setEchoMode(QLineEdit::Password);
  // Both casts hold because the edit helper bound both ids to QLineEdit widgets.
  qobject_cast<QLineEdit*>(Control(L::kAdminPassword))->setEchoMode(QLineEdit::Password);

  // setTabOrder links pairs, so each widget is chained after the last non-null one.
  QWidget* previous = nullptr;
  for (QWidget* widget : order) {
    if (widget == nullptr) continue;
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
  // Enter is the window's own key: no button takes it as the default.
  for (QPushButton* push : findChildren<QPushButton*>()) push->setAutoDefault(false);
}

void CConfigListDlg::FitColumnsToHeaders() {
  // The template's widths assumed a narrower font: a header is never cut, and the list scrolls
  // sideways to the columns beyond its width.
  QHeaderView* header = list_->horizontalHeader();
  for (int column = 0; column < ConfigListLogic::kColumnCount; ++column) {
    // Each column takes the wider of its listed width and its header's hint. A hint of 170 for a
    // 150 column gives 170; a hint of 50 for the 65 Device ID column leaves 65.
    list_->setColumnWidth(column,
                          std::max(kColumns[column].width, header->sectionSizeHint(column)));
  }
  // Every dotted address reads whole in the IP column.
  const int cell_margin = list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_);
  // For example, an address 90 pixels wide with a 2-pixel margin needs 90 + 4 + 6 = 100 pixels.
  const int address =
      list_->fontMetrics().horizontalAdvance("255.255.255.255") + 2 * cell_margin + 6;
  list_->setColumnWidth(kIpColumn, std::max(list_->columnWidth(kIpColumn), address));
}

void CConfigListDlg::BuildMenu() {
  auto* menu_bar = new QMenuBar(this);
  menu_bar->setObjectName("menuBar");
  // Alt alone puts the bar in keyboard mode on its first title; the default style shows a title
  // as selected only while its menu is open, so without this nothing would show where Alt went.
  menu_bar->setStyleSheet(
      "QMenuBar::item:selected {"
      " background: palette(highlight); color: palette(highlighted-text); }");
  // The bar belongs to the window's layout, above the client area, not to the client area itself.
  layout()->setMenuBar(menu_bar);
  // handler is any member of this window. With this as the context, the connection ends when the
  // window is destroyed.
  auto item = [this](QMenu* menu, const char* name, const char* text, auto handler) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  QMenu* file = menu_bar->addMenu("&File");
  item(file, "revertAction", "&Revert", &CConfigListDlg::OnRevert);
  item(file, "saveAction", "&Save", &CConfigListDlg::OnSave);
  file->addSeparator();
  item(file, "clearAllAction", "Clear All Entries", &CConfigListDlg::OnClearAllEntries);
  file->addSeparator();
  // Exit calls the window's own ExitAndRestartServer directly, not reject().
  item(file, "exitAction", "E&xit", &CConfigListDlg::ExitAndRestartServer);
  QMenu* access = menu_bar->addMenu("&Access");
  item(access, "setAdminPasswordAction", "Set Administrator Password",
       &CConfigListDlg::OnSetAdministratorPassword);
  QMenu* reports = menu_bar->addMenu("&Printed Reports");
  QMenu* configuration = reports->addMenu("Configuration Reports");
  configuration->setObjectName("configurationReportsMenu");
  item(configuration, "dataAcquisitionReportAction", "Data Acquistion Report",
       &CConfigListDlg::OnDataAcquisitionReport);
  item(configuration, "alarmParameterReportAction", "Alarm Parameter Report",
       &CConfigListDlg::OnAlarmParameterReport);
  item(configuration, "dataDetailReportAction", "Data Detail Report",
       &CConfigListDlg::OnDataDetailReport);
  item(reports, "changeHistoryReportAction", "Change History Report",
       &CConfigListDlg::OnChangeHistoryReport);
  QMenu* help = menu_bar->addMenu("&Help");
  item(help, "aboutAction", "&About Halvorine Server Configuration Utility",
       &CConfigListDlg::OnAbout);
  // F10 opens the first menu, as in GTK programs and on Windows; Qt gives the key no role.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  // Making the File title the active action opens its menu.
  connect(f10, &QShortcut::activated, menu_bar,
          [menu_bar, file] { menu_bar->setActiveAction(file->menuAction()); });
}

// The logic's opening steps run before the modal loop starts.
int CConfigListDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}

void CConfigListDlg::OnInitDialog() { logic_.OnInitDialog(); }

// The flag is cleared before the prompt is queued, so one setting of it gives one message. The
// zero-delay timer shows the prompt after the window has been shown.
void CConfigListDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (report_unreadable_) {
    report_unreadable_ = false;
    QTimer::singleShot(0, this, [this] { platform::ShowPrompt(UnreadableConfigMessage(config_)); });
  }
}

// Return and the keypad's Enter are handled entirely here and never reach QDialog's own key
// handling.
void CConfigListDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The window never closes on Enter; a focused button is pressed, as buttons do.
    QWidget* focused = focusWidget();
    if (auto* push = qobject_cast<QPushButton*>(focused)) {
      push->click();
    } else {
      int focused_id = 0;
      // Only these three edits give OnOK a nonzero id; with focus in the list, for example, OnOK
      // gets 0.
      for (int id : {L::kServerDescription, L::kVoiceKey, L::kAdminPassword}) {
        if (Control(id) == focused) focused_id = id;
      }
      logic_.OnOK(focused_id);
    }
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// QDialog routes Escape and the title bar's close here, and the window closes only when the
// logic's OnClose agrees.
void CConfigListDlg::reject() {
  if (logic_.OnClose()) QDialog::reject();
}

// showing_rows_ keeps OnSelectionChanged quiet while the rows are rebuilt, so selecting the marked
// row does not report back to the logic.
void CConfigListDlg::ShowRows(const std::vector<DeviceRow>& rows, int marked_item) {
  showing_rows_ = true;
  list_->clearSelection();
  list_->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    for (int column = 0; column < ConfigListLogic::kColumnCount; ++column) {
      auto* cell = new QTableWidgetItem(FromUtf8(rows[row].cells[column]));
      // Every cell carries its row's item_data, so a selection or a double click finds the entry
      // whatever the row's position.
      cell->setData(Qt::UserRole, rows[row].item_data);
      list_->setItem(row, column, cell);
    }
    // When no row's item_data equals marked_item, nothing stays selected.
    if (rows[row].item_data == marked_item) list_->selectRow(row);
  }
  showing_rows_ = false;
}

void CConfigListDlg::OnSelectionChanged() {
  if (showing_rows_) return;
  const QList<QTableWidgetItem*> selected = list_->selectedItems();
  // An emptied selection is not reported, so the logic's mark stays where it was.
  if (selected.isEmpty()) return;
  logic_.SetSelectionMark(selected.front()->data(Qt::UserRole).toInt());
}

// Reads item_data from the row's first cell and ignores a row that has no such cell.
void CConfigListDlg::OnCellDoubleClicked(int row) {
  QTableWidgetItem* cell = list_->item(row, 0);
  if (cell == nullptr) return;
  logic_.OnDeviceListDblClk(cell->data(Qt::UserRole).toInt());
  // Repaints the window after the logic has acted.
  update();
}

// Scroll positions are the list's vertical scroll-bar values.
int CConfigListDlg::VerticalScrollPosition() const { return list_->verticalScrollBar()->value(); }

void CConfigListDlg::SetVerticalScrollPosition(int position) {
  list_->verticalScrollBar()->setValue(position);
}

std::unique_ptr<DeviceEditor> CConfigListDlg::MakeDeviceEditor() {
  // When a factory is set, it replaces the device dialog.
  if (editor_factory_) return editor_factory_();
  return std::make_unique<QtDeviceEditor>(config_, this);
}

void CConfigListDlg::RunAdminPassword() {
  // The dialog stores the new password itself, so its result is not needed here.
  AdminPassword dialog(config_, this);
  dialog.exec();
}

// True only when the dialog was accepted.
bool CConfigListDlg::RunExplainChange() {
  CExplainChangeDlg dialog(config_, this);
  return dialog.exec() == QDialog::Accepted;
}

bool CConfigListDlg::RunEmailSettings() {
  CSmtpServerConfig dialog(config_, this);
  return dialog.exec() == QDialog::Accepted;
}

// The reports only read the store, so each command prints through an object of its own.
void CConfigListDlg::PrintReport(int report) { CConfigReports(config_).PrintReport(report, this); }

void CConfigListDlg::OnAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}
