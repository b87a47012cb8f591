/*
 * A Qt dialog for one monitored device. It creates its controls from a table, registers each with
 * fields_ under its logic id, lays them out, and forwards every user action to DeviceConfigLogic,
 * which reads and writes the controls only through fields_. exec first runs OnInitDialog, which
 * lets the logic fill the fields and the product list. OK asks the logic to take and check the
 * fields and closes only when it agrees; Cancel closes at once. Product selection changes and
 * focus leaving the minimum or maximum field also go to the logic, each behind a flag that keeps
 * programmatic or re-entrant events from calling it again.
 */
#include "configure/device_config_dlg.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "configure/dialog_template.h"
#include "shared/dacs_config.h"

namespace {

using L = DeviceConfigLogic;

// How BuildControls makes a control: a line edit (editable or read-only, optionally restricted to
// digits), a combo box, or a push button that is the default or not.
enum class Kind {
  kEdit,
  kReadOnlyEdit,
  kDigitsEdit,
  kReadOnlyDigitsEdit,
  kList,
  kDefault,
  kButton
};

// Links a logic control id to the widget's object name and the kind of widget to create.
struct ControlSpec {
  int id;
  const char* object_name;
  Kind kind;
};

// Template order, which is the tab order.
constexpr ControlSpec kControls[] = {
    {L::kIdentificationTitle, "identificationTitle", Kind::kReadOnlyEdit},
    {L::kName, "nameEdit", Kind::kEdit},
    {L::kId, "idEdit", Kind::kReadOnlyDigitsEdit},
    {L::kNetworkTitle, "networkTitle", Kind::kReadOnlyEdit},
    {L::kHost, "hostEdit", Kind::kEdit},
    {L::kPort, "portEdit", Kind::kDigitsEdit},
    {L::kHardwareId, "hardwareIdEdit", Kind::kEdit},
    {L::kProduct, "productList", Kind::kList},
    {L::kValueType, "valueTypeEdit", Kind::kEdit},
    {L::kUnits, "unitsEdit", Kind::kEdit},
    {L::kPrecision, "precisionEdit", Kind::kEdit},
    {L::kControlString, "controlStringEdit", Kind::kEdit},
    {L::kSelectedProduct, "selectedProductEdit", Kind::kReadOnlyEdit},
    {L::kCalibrationFactor, "calibrationFactorEdit", Kind::kEdit},
    {L::kRangeTitle, "rangeTitle", Kind::kReadOnlyEdit},
    {L::kMinimum, "minimumEdit", Kind::kEdit},
    {L::kMaximum, "maximumEdit", Kind::kEdit},
    {L::kThresholdsTitle, "thresholdsTitle", Kind::kReadOnlyEdit},
    {L::kValue1Hours, "value1HoursEdit", Kind::kDigitsEdit},
    {L::kValue1Minutes, "value1MinutesEdit", Kind::kDigitsEdit},
    {L::kValue1Seconds, "value1SecondsEdit", Kind::kDigitsEdit},
    {L::kValue2Hours, "value2HoursEdit", Kind::kDigitsEdit},
    {L::kValue2Minutes, "value2MinutesEdit", Kind::kDigitsEdit},
    {L::kValue2Seconds, "value2SecondsEdit", Kind::kDigitsEdit},
    {L::kComm1Hours, "comm1HoursEdit", Kind::kDigitsEdit},
    {L::kComm1Minutes, "comm1MinutesEdit", Kind::kDigitsEdit},
    {L::kComm1Seconds, "comm1SecondsEdit", Kind::kDigitsEdit},
    {L::kComm2Hours, "comm2HoursEdit", Kind::kDigitsEdit},
    {L::kComm2Minutes, "comm2MinutesEdit", Kind::kDigitsEdit},
    {L::kComm2Seconds, "comm2SecondsEdit", Kind::kDigitsEdit},
    {L::kOk, "okButton", Kind::kDefault},
    {L::kCancel, "cancelButton", Kind::kButton},
};

// The label is owned by the dialog through `parent`, and its text is read as UTF-8.
QLabel* Label(const char* text, QWidget* parent) {
  return new QLabel(QString::fromUtf8(text), parent);
}

}  // namespace

// The logic is given one more than the store's largest id. m_entry is initialized from the logic's
// entry, so logic_ must already be constructed at that point. The controls are built here but stay
// empty until exec.
CDeviceConfigDlg::CDeviceConfigDlg(const CDacsConfig& config, QWidget* parent)
    : QDialog(parent), logic_(config.GetMaxId() + 1), m_entry(logic_.m_entry) {
  setObjectName("deviceConfigDlg");
  setWindowTitle("Monitored Device Identification, Data Collection, and Alarm Configuration");
  BuildControls();
}

CDeviceConfigDlg::~CDeviceConfigDlg() = default;

void CDeviceConfigDlg::BuildControls() {
  // Chains setTabOrder through the table, so Tab follows the order of kControls.
  QWidget* previous = nullptr;
  for (const ControlSpec& spec : kControls) {
    QWidget* control = nullptr;
    switch (spec.kind) {
      case Kind::kEdit:
      case Kind::kReadOnlyEdit:
      case Kind::kDigitsEdit:
      case Kind::kReadOnlyDigitsEdit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(spec.kind == Kind::kReadOnlyEdit ||
                          spec.kind == Kind::kReadOnlyDigitsEdit);
        // The validator admits digits only, but an empty text also passes it.
        if (spec.kind == Kind::kDigitsEdit || spec.kind == Kind::kReadOnlyDigitsEdit) {
          edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        }
        control = edit;
        break;
      }
      case Kind::kList:
        control = new QComboBox(this);
        break;
      case Kind::kDefault:
      case Kind::kButton: {
        auto* button = new QPushButton(spec.kind == Kind::kDefault ? "OK" : "Cancel", this);
        button->setDefault(spec.kind == Kind::kDefault);
        control = button;
        break;
      }
    }
    // Each control gets its object name and is registered with fields_ under its logic id.
    control->setObjectName(spec.object_name);
    fields_.Bind(spec.id, control);
    if (previous != nullptr) setTabOrder(previous, control);
    previous = control;
  }

  // The four title edits use a 14-pixel Calibri, with a sans-serif hint for choosing a face where
  // Calibri is missing.
  QFont title_font("Calibri");
  title_font.setPixelSize(14);
  title_font.setWeight(QFont::Normal);
  title_font.setStyleHint(QFont::SansSerif);
  for (int id : {L::kIdentificationTitle, L::kNetworkTitle, L::kRangeTitle, L::kThresholdsTitle}) {
    Control(id)->setFont(title_font);
  }
  // Nothing to type in the titles and the id: Tab passes them by.
  for (int id :
       {L::kIdentificationTitle, L::kId, L::kNetworkTitle, L::kRangeTitle, L::kThresholdsTitle}) {
    Control(id)->setFocusPolicy(Qt::NoFocus);
  }
  // The seconds edits are built, tab-chained and placed in the grid but hidden, so only hours and
  // minutes show.
  for (int id : {L::kValue1Seconds, L::kValue2Seconds, L::kComm1Seconds, L::kComm2Seconds}) {
    Control(id)->hide();
  }
  for (int id : {L::kValue1Hours, L::kValue1Minutes, L::kValue2Hours, L::kValue2Minutes,
                 L::kComm1Hours, L::kComm1Minutes, L::kComm2Hours, L::kComm2Minutes}) {
    // Keeps the hour and minute boxes narrow beside the colon between them.
    Control(id)->setMaximumWidth(60);
  }

  // Identification and network, left.
  auto* left = new QGridLayout;
  int row = 0;
  // Each picture spans both grid columns; the number selects which picture DialogBitmap makes.
  left->addWidget(DialogBitmap(169, this), row++, 0, 1, 2);
  left->addWidget(Control(L::kIdentificationTitle), row++, 0, 1, 2);
  left->addWidget(Label("Customer Device Name * :", this), row, 0);
  left->addWidget(Control(L::kName), row++, 1);
  left->addWidget(Label("QC ID:", this), row, 0);
  left->addWidget(Control(L::kId), row++, 1);
  left->addWidget(DialogBitmap(171, this), row++, 0, 1, 2);
  left->addWidget(Control(L::kNetworkTitle), row++, 0, 1, 2);
  left->addWidget(Label("Quillfen Controls MERO", this), row++, 0, 1, 2);
  left->addWidget(Label("IP Address or DNS Hostname * :", this), row, 0);
  left->addWidget(Control(L::kHost), row++, 1);
  left->addWidget(Label("TCP Port * :", this), row, 0);
  left->addWidget(Control(L::kPort), row++, 1);
  left->addWidget(Label("MERO Unique Hardware ID", this), row, 0);
  left->addWidget(Control(L::kHardwareId), row++, 1);
  // The stretch below the last row keeps the rows at the top when the grid grows taller, and
  // column 1 (the edits) takes any extra width.
  left->setRowStretch(row, 1);
  left->setColumnStretch(1, 1);
  for (int id : {L::kName, L::kId, L::kHost, L::kPort, L::kHardwareId}) {
    Control(id)->setMinimumWidth(160);
  }

  // Product, right.
  auto* right = new QGridLayout;
  row = 0;
  right->addWidget(DialogBitmap(170, this), row++, 0, 1, 2);
  right->addWidget(Label("QC Data Collection Product/Parameter:", this), row, 0);
  right->addWidget(Control(L::kProduct), row++, 1);
  // Label and control pairs fill rows 2 to 7, below the picture and the product list.
  const std::pair<const char*, int> product_rows[] = {
      {"Value Type * :", L::kValueType},
      {"Value Units * :", L::kUnits},
      {"Value Precision * :", L::kPrecision},
      {"Control Character * :", L::kControlString},
      {"QC Product Selected:", L::kSelectedProduct},
      {"Calibration Factor:", L::kCalibrationFactor}};
  for (const auto& [text, id] : product_rows) {
    right->addWidget(Label(text, this), row, 0);
    right->addWidget(Control(id), row++, 1);
  }
  right->setRowStretch(row, 1);

  // Range, bottom left.
  auto* range = new QGridLayout;
  range->addWidget(Control(L::kRangeTitle), 0, 0, 1, 2);
  range->addWidget(Label("Minimum Value:", this), 1, 0);
  range->addWidget(Control(L::kMinimum), 1, 1);
  range->addWidget(Label("Maximum Value:", this), 2, 0);
  range->addWidget(Control(L::kMaximum), 2, 1);
  range->setRowStretch(3, 1);

  // Thresholds, bottom right: label, icon, hours : minutes (seconds hidden).
  auto* thresholds = new QGridLayout;
  // The title spans all six columns (label, icon, hours, colon, minutes, hidden seconds). Row 1
  // heads columns 1, 2 and 4, and the interval rows start at row 2.
  thresholds->addWidget(Control(L::kThresholdsTitle), 0, 0, 1, 6);
  thresholds->addWidget(Label("Icon", this), 1, 1);
  thresholds->addWidget(Label("Hour", this), 1, 2);
  thresholds->addWidget(Label("Min", this), 1, 4);
  struct IntervalRow {
    const char* label;
    int bitmap, hours, minutes, seconds;
  };
  // Both comm intervals use the same picture.
  const IntervalRow interval_rows[] = {
      {"Value Alarm Interval 1:", 178, L::kValue1Hours, L::kValue1Minutes, L::kValue1Seconds},
      {"Value Alarm Interval 2:", 177, L::kValue2Hours, L::kValue2Minutes, L::kValue2Seconds},
      {"Comm Alarm Interval 1:", 179, L::kComm1Hours, L::kComm1Minutes, L::kComm1Seconds},
      {"Comm Alarm Interval 2:", 179, L::kComm2Hours, L::kComm2Minutes, L::kComm2Seconds}};
  row = 2;
  for (const IntervalRow& r : interval_rows) {
    thresholds->addWidget(Label(r.label, this), row, 0);
    thresholds->addWidget(DialogBitmap(r.bitmap, this), row, 1);
    thresholds->addWidget(Control(r.hours), row, 2);
    thresholds->addWidget(Label(":", this), row, 3);
    thresholds->addWidget(Control(r.minutes), row, 4);
    thresholds->addWidget(Control(r.seconds), row, 5);
    ++row;
  }

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Control(L::kOk));
  buttons->addWidget(Control(L::kCancel));
  buttons->addWidget(Label("* =required", this));
  buttons->addStretch(1);

  // Layout from top to bottom: identification and network beside product, a picture across both
  // columns, range beside thresholds, then the buttons.
  auto* grid = new QGridLayout;
  grid->addLayout(left, 0, 0);
  grid->addLayout(right, 0, 1);
  grid->addWidget(DialogBitmap(171, this), 1, 0, 1, 2);
  grid->addLayout(range, 2, 0);
  grid->addLayout(thresholds, 2, 1);
  grid->addLayout(buttons, 3, 0, 1, 2);

  // The form takes stretch 1, and one more picture sits at its right.
  auto* outer = new QHBoxLayout(this);
  outer->addLayout(grid, 1);
  outer->addWidget(DialogBitmap(139, this));

  connect(static_cast<QPushButton*>(Control(L::kOk)), &QPushButton::clicked, this,
          &CDeviceConfigDlg::OnBnClickedOk);
  connect(static_cast<QPushButton*>(Control(L::kCancel)), &QPushButton::clicked, this,
          &CDeviceConfigDlg::OnBnClickedCancel);
  // The flag blocks the handler while OnInitDialog fills the list, since filling it changes the
  // current index.
  connect(static_cast<QComboBox*>(Control(L::kProduct)), &QComboBox::currentIndexChanged, this,
          [this] {
            if (!filling_product_list_) OnCbnSelchangeProduct();
          });
  // The dialog filters the two range edits' events so it can see them lose the focus.
  Control(L::kMinimum)->installEventFilter(this);
  Control(L::kMaximum)->installEventFilter(this);
}

// Filling is bracketed by the flag so that index changes during setup do not reach
// OnCbnSelchangeProduct. The focus then goes to the name field.
void CDeviceConfigDlg::OnInitDialog() {
  filling_product_list_ = true;
  logic_.OnInitDialog(fields_);
  filling_product_list_ = false;
  Control(L::kName)->setFocus(Qt::OtherFocusReason);
}

// Every run re-initializes the fields through the logic before the modal loop starts.
int CDeviceConfigDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}

void CDeviceConfigDlg::OnBnClickedOk() {
  // When the logic returns false, the dialog stays open.
  if (logic_.OnBnClickedOk(fields_)) accept();
}

void CDeviceConfigDlg::OnBnClickedCancel() { reject(); }

void CDeviceConfigDlg::OnCbnSelchangeProduct() { logic_.OnCbnSelchangeProduct(fields_); }

bool CDeviceConfigDlg::eventFilter(QObject* watched, QEvent* event) {
  // Acts only while the dialog is shown and no check is already running.
  if (event->type() == QEvent::FocusOut && !in_kill_focus_ && isVisible() &&
      (watched == Control(L::kMinimum) || watched == Control(L::kMaximum))) {
    // Focus taken by another window (a message box among them) is not leaving the field.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      // The flag stops any FocusOut that arrives while the logic runs, for example from a focus
      // change it makes, from re-entering it.
      in_kill_focus_ = true;
      logic_.OnEnKillfocusMinOrMax(fields_);
      in_kill_focus_ = false;
    }
  }
  // The event is passed on to the base filter in every case.
  return QDialog::eventFilter(watched, event);
}
