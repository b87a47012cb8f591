// What the device editor does, apart from its widgets: the new-device defaults, the field
// exchange with the intervals split into hours, minutes and a hidden seconds part, the
// product choice from the device-type list, and the checks of OK. CDeviceConfigDlg turns
// widget events into calls on this class; tests drive it through MemoryExchangeFields.
//
// Used on the user-interface thread only. Not copyable: the exchange list points at the
// members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "configure/data_exchange.h"
#include "configure/device_type_list.h"
#include "shared/dacs_entry.h"

class DeviceConfigLogic {
 public:
  // Control ids of the editor, in the order of its template (which is the tab order).
  enum Control : int {
    kIdentificationTitle = 1078,
    kName = 1018,
    kId = 1017,
    kNetworkTitle = 1079,
    kHost = 1019,
    kPort = 1020,
    kHardwareId = 1039,
    kProduct = 1046,
    kValueType = 1042,
    kUnits = 1043,
    kPrecision = 1044,
    kControlString = 1045,
    kSelectedProduct = 1082,
    kCalibrationFactor = 1052,
    kRangeTitle = 1080,
    kMinimum = 1023,
    kMaximum = 1024,
    kThresholdsTitle = 1081,
    kValue1Hours = 1031,
    kValue1Minutes = 1032,
    kValue1Seconds = 1025,
    kValue2Hours = 1033,
    kValue2Minutes = 1034,
    kValue2Seconds = 1026,
    kComm1Hours = 1027,
    kComm1Minutes = 1028,
    kComm1Seconds = 1021,
    kComm2Hours = 1029,
    kComm2Minutes = 1030,
    kComm2Seconds = 1022,
    kOk = 1011,
    kCancel = 1012,
  };

  static constexpr char kCustomProduct[] = "Custom/Manually Enter - See QC product manual";
  static constexpr char kHardwareIdHint[] = "Entry recommended";
  static constexpr char kPlaceholderHost[] = "192.168.1.100";
  static constexpr char kDeviceTypesFile[] = "deviceTypes.txt";
  // Every record that passes through the editor gets this sampling interval.
  static constexpr int kLogInterval = 60;

  // A new device with the id `next_id` (the store's highest id plus 1) and the defaults.
  explicit DeviceConfigLogic(int next_id);
  DeviceConfigLogic(const DeviceConfigLogic&) = delete;
  DeviceConfigLogic& operator=(const DeviceConfigLogic&) = delete;

  // Loads `entry` for editing: m_entry becomes it (keeping this editor's validationFlags) and
  // the values come from its getters; its logInterval is not shown.
  void SetEntry(const CDacsEntry& entry);

  // The opening steps: section titles, the device-type list (loaded the first time only),
  // the product list (custom entry, empty entry, then the types; "QC product list not
  // loaded." when there are no types), the custom entry selected, all values shown and the
  // four measurement fields read-only.
  void OnInitDialog(ExchangeFields& fields);

  // take: the exchange, then the intervals joined into seconds; returns the exchange's
  // result. show: the intervals split, then the exchange.
  ExchangeResult UpdateDataAndIntervals(ExchangeFields& fields, bool take);

  // The selection of the product list changed to the text in field kProduct.
  void OnCbnSelchangeProduct(ExchangeFields& fields);

  // The Minimum or Maximum field lost the focus: take all fields and show them again.
  void OnEnKillfocusMinOrMax(ExchangeFields& fields);

  // OK pressed. True when the dialog closes with OK: m_entry then holds the new record
  // (valid, no flags, logInterval 60). False after a prompt or message; the fields stay as
  // typed.
  bool OnBnClickedOk(ExchangeFields& fields);

  // "Invalid data:" followed by the words of the failed checks in `flags`.
  static std::string InvalidDataText(int flags);

  // The edited record; read by the caller after OK.
  CDacsEntry m_entry;

 private:
  struct Interval {
    int64_t seconds = 0;
    int hours = 0;
    int minutes = 0;
    int rest = 0;  // the hidden seconds part
  };

  void Split(Interval& interval);
  void Join(Interval& interval);
  void SetMeasurementReadOnly(ExchangeFields& fields, bool value_type, bool units, bool precision,
                              bool control_string);

  std::string name_;
  int id_ = 0;
  std::string host_ = kPlaceholderHost;
  int port_ = 8088;
  std::string hardware_id_ = kHardwareIdHint;
  std::string value_type_;
  std::string units_;
  int precision_ = 0;
  std::string control_string_;
  std::string selected_product_;
  double calibration_factor_ = 0.0;
  int minimum_ = 2;
  int maximum_ = 8;
  Interval value1_;
  Interval value2_;
  Interval comm1_;
  Interval comm2_;
  // Passed from SetEntry back into the record unchanged.
  std::string scalar_factor_;
  std::string scalar_offset_;

  CDeviceTypeList device_types_;
  bool device_types_loaded_ = false;
  DataExchange exchange_;
};
