/*
 * Holds the device editor's values apart from any widgets and moves them to and from an
 * ExchangeFields through the DataExchange bound in the constructor. Each of the four alarm
 * intervals is kept as a seconds total but exchanged as hours, minutes and a seconds part. Showing
 * splits the totals first; taking joins them after the exchange. OnInitDialog fills the product
 * list and shows every value. A product change or a focus loss takes the fields and then shows
 * them again. OK takes the fields, checks the text fields and builds the record through
 * SetWithValidation, adding the editor's own port and negative-interval checks.
 */
#include "configure/device_config_logic.h"

#include <limits>

#include "platform/prompts.h"

namespace {

// Whether an interval total can be passed to the record's int parameters unchanged.
bool FitsInt(int64_t value) {
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// Saturates instead of wrapping, e.g. 3000000000 becomes 2147483647.
int ClampToInt(int64_t value) {
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

void ShowMessage(const std::string& text) { platform::ShowPrompt(text); }

}  // namespace

// New-device defaults as totals: 1 h and 2 h for the communication stages, 2 h and 12 h for the
// value stages; the parts are filled when OnInitDialog shows them.
DeviceConfigLogic::DeviceConfigLogic(int next_id) : id_(next_id) {
  comm1_.seconds = 3600;
  comm2_.seconds = 7200;
  value1_.seconds = 7200;
  value2_.seconds = 43200;

  // In the order of the template; the ranges of the minutes and seconds parts come last.
  exchange_.BindText(kName, &name_, "Customer Device Name", 9);
  exchange_.BindInt(kId, &id_);
  exchange_.BindText(kHost, &host_, "IP Address or DNS Hostname");
  exchange_.BindInt(kPort, &port_);
  exchange_.BindText(kHardwareId, &hardware_id_, "MERO Unique Hardware ID");
  exchange_.BindText(kValueType, &value_type_, "Value Type");
  exchange_.BindText(kUnits, &units_, "Value Units");
  exchange_.BindInt(kPrecision, &precision_);
  exchange_.BindText(kControlString, &control_string_, "Control Character");
  exchange_.BindText(kSelectedProduct, &selected_product_, "QC Product Selected");
  exchange_.BindDouble(kCalibrationFactor, &calibration_factor_);
  exchange_.BindInt(kMinimum, &minimum_);
  exchange_.BindInt(kMaximum, &maximum_);
  struct Row {
    Interval* interval;
    int hours, minutes, seconds;
  };
  const Row rows[] = {{&value1_, kValue1Hours, kValue1Minutes, kValue1Seconds},
                      {&value2_, kValue2Hours, kValue2Minutes, kValue2Seconds},
                      {&comm1_, kComm1Hours, kComm1Minutes, kComm1Seconds},
                      {&comm2_, kComm2Hours, kComm2Minutes, kComm2Seconds}};
  // The seconds controls bind to `rest`, never to `seconds`: the total is not exchanged itself,
  // only rebuilt by Join and split by Split.
  for (const Row& row : rows) {
    exchange_.BindInt(row.hours, &row.interval->hours);
    exchange_.BindInt(row.minutes, &row.interval->minutes);
    exchange_.BindInt(row.seconds, &row.interval->rest);
  }
  // Hours get no range; only minutes and the seconds part are held to 0..59, which Split always
  // produces for a non-negative total.
  for (const Row& row : rows) {
    exchange_.CheckRange(row.minutes, &row.interval->minutes, 0, 59);
    exchange_.CheckRange(row.seconds, &row.interval->rest, 0, 59);
  }
}

// Only the totals are set here; hours, minutes and the seconds part keep older values until the
// next show splits them, as OnInitDialog does.
void DeviceConfigLogic::SetEntry(const CDacsEntry& entry) {
  m_entry = entry;
  id_ = entry.GetId();
  host_ = entry.GetIPAddress();
  maximum_ = entry.GetHighTempAlarm();
  minimum_ = entry.GetLowTempAlarm();
  name_ = entry.GetPseudoName();
  port_ = entry.GetIPPort();
  value1_.seconds = entry.GetStage1TempAlarmInterval();
  value2_.seconds = entry.GetStage2TempAlarmInterval();
  comm1_.seconds = entry.GetStage1CommAlarmInterval();
  comm2_.seconds = entry.GetStage2CommAlarmInterval();
  control_string_ = entry.GetMeroControlString();
  value_type_ = entry.GetMeasurementType();
  units_ = entry.GetUnits();
  precision_ = entry.GetPrecision();
  hardware_id_ = entry.GetHardwareId();
  calibration_factor_ = entry.CalibrationFactor;
  selected_product_ = entry.GetQCProduct();
  scalar_factor_ = entry.GetScalarFactor();
  scalar_offset_ = entry.GetScalarOffset();
}

void DeviceConfigLogic::OnInitDialog(ExchangeFields& fields) {
  fields.SetFieldText(kIdentificationTitle, "Monitored Device Identification");
  fields.SetFieldText(kNetworkTitle, "Network Data Source");
  fields.SetFieldText(kRangeTitle, "Allowable Value Range");
  fields.SetFieldText(kThresholdsTitle, "Alarm Time Thresholds");

  // LoadDeviceTypes appends without clearing, so without this flag a second opening (exec after a
  // refused add) would list every type twice. The flag is set even when nothing loaded, so a
  // missing file is not retried.
  if (!device_types_loaded_) {
    device_types_.LoadDeviceTypes(kDeviceTypesFile);
    device_types_loaded_ = true;
  }
  // The empty entry is the one OnCbnSelchangeProduct treats as clearing the measurement values.
  std::vector<std::string> choices = {kCustomProduct, ""};
  for (const CDeviceTypeEntry& type : device_types_.entries()) {
    choices.push_back(type.display_name);
  }
  fields.SetFieldChoices(kProduct, choices);
  if (device_types_.empty()) ShowMessage("QC product list not loaded.");

  fields.SetFieldText(kProduct, kCustomProduct);
  // false means show, so the totals are split into their parts before the fields are filled.
  UpdateDataAndIntervals(fields, false);
  SetMeasurementReadOnly(fields, true, true, true, true);
}

// Integer division truncates toward zero, e.g. 3725 s: 3725/60 = 62, so minutes = 62 - 60 = 2,
// rest = 3725 - 3720 = 5, hours 1. A negative total gives negative parts: -90 s gives 0 h, -1 min,
// -30 s. Only hours need clamping; the other parts lie within -59..59.
void DeviceConfigLogic::Split(Interval& interval) {
  const int64_t s = interval.seconds;
  interval.hours = ClampToInt(s / 3600);
  interval.minutes = static_cast<int>(s / 60 - (s / 3600) * 60);
  interval.rest = static_cast<int>(s - (s / 60) * 60);
}

// Summed in 64 bits so a large hour count cannot overflow, e.g. 1 h 2 min 5 s gives 3725; a total
// beyond int is caught later by FitsInt in OK.
void DeviceConfigLogic::Join(Interval& interval) {
  interval.seconds =
      int64_t{interval.hours} * 3600 + int64_t{interval.minutes} * 60 + int64_t{interval.rest};
}

ExchangeResult DeviceConfigLogic::UpdateDataAndIntervals(ExchangeFields& fields, bool take) {
  if (take) {
    const ExchangeResult result = exchange_.Take(fields);
    for (Interval* interval : {&value1_, &value2_, &comm1_, &comm2_}) Join(*interval);
    return result;
  }
  for (Interval* interval : {&value1_, &value2_, &comm1_, &comm2_}) Split(*interval);
  exchange_.Show(fields);
  return ExchangeResult{};
}

void DeviceConfigLogic::SetMeasurementReadOnly(ExchangeFields& fields, bool value_type, bool units,
                                               bool precision, bool control_string) {
  fields.SetFieldReadOnly(kValueType, value_type);
  fields.SetFieldReadOnly(kUnits, units);
  fields.SetFieldReadOnly(kPrecision, precision);
  fields.SetFieldReadOnly(kControlString, control_string);
}

void DeviceConfigLogic::OnCbnSelchangeProduct(ExchangeFields& fields) {
  const std::string text = fields.FieldText(kProduct);
  // A refused field keeps what was typed; the choice is applied once the fields are good.
  if (!UpdateDataAndIntervals(fields, true).ok) return;
  // The empty entry: the values are cleared, the control string becomes one blank, the fields are
  // locked, and selected_product_ keeps its value.
  if (text.empty()) {
    value_type_.clear();
    units_.clear();
    precision_ = 0;
    control_string_.assign(1, ' ');
    SetMeasurementReadOnly(fields, true, true, true, true);
  } else if (const CDeviceTypeEntry* type = device_types_.Find(text)) {
    value_type_ = type->value_type;
    units_ = type->units;
    precision_ = type->precision;
    control_string_ = type->control_string;
    SetMeasurementReadOnly(fields, true, true, true, true);
    selected_product_ = text;
  } else {
    precision_ = 2;
    SetMeasurementReadOnly(fields, false, false, true, false);
  }
  // Shows the values chosen above; the successful take before it means nothing typed elsewhere is
  // overwritten by older values.
  UpdateDataAndIntervals(fields, false);
}

void DeviceConfigLogic::OnEnKillfocusMinOrMax(ExchangeFields& fields) {
  // The show only follows a good take, so a refused value stays as typed; otherwise every field is
  // redrawn from the values now held.
  if (UpdateDataAndIntervals(fields, true).ok) UpdateDataAndIntervals(fields, false);
}

bool DeviceConfigLogic::OnBnClickedOk(ExchangeFields& fields) {
  if (!UpdateDataAndIntervals(fields, true).ok) return false;
  // The untouched hint text counts as no hardware id and is stored empty.
  if (hardware_id_ == kHardwareIdHint) hardware_id_.clear();
  if (host_.empty()) {
    ShowMessage("IP/Host must not be blank");
    return false;
  }
  if (name_.empty()) {
    ShowMessage("Your name for the monitored device must not be blank");
    return false;
  }

  // An interval beyond the int range cannot be stored; the communication stage 1 interval is
  // then passed as 0, which the alarm check of the record refuses, so the refusal names
  // "Alarm" beside whatever else fails.
  const bool interval_fits = FitsInt(value1_.seconds) && FitsInt(value2_.seconds) &&
                             FitsInt(comm1_.seconds) && FitsInt(comm2_.seconds);
  const int comm1 = interval_fits ? static_cast<int>(comm1_.seconds) : 0;
  // Out-of-range totals are clamped only for this call; the checks below still see the unclamped
  // totals.
  const bool accepted = m_entry.SetWithValidation(
      name_, id_, host_, port_, ClampToInt(value1_.seconds), ClampToInt(value2_.seconds), comm1,
      ClampToInt(comm2_.seconds), maximum_, minimum_, kLogInterval, units_, value_type_,
      control_string_, precision_, hardware_id_, calibration_factor_, scalar_factor_,
      scalar_offset_, selected_product_);
  // The editor's own limits, whatever the record lets through: no TCP port lies above 65535,
  // and no alarm stage waits a negative time (a device file may hold one).
  int own_flags = 0;
  // Port 0 and port 65536 are both refused here, whatever the record decided.
  if (port_ < 1 || port_ > 65535) own_flags |= kValidationPort;
  for (const Interval* interval : {&value1_, &value2_, &comm1_, &comm2_}) {
    if (interval->seconds < 0) own_flags |= kValidationAlarm;
  }
  // When the record accepts, none of its validationFlags are used; only the editor's own flags can
  // then refuse.
  const int flags = (accepted ? 0 : m_entry.validationFlags) | own_flags;
  if (flags == 0) return true;
  // The dialog stays open, so the caller never reads m_entry.
  m_entry.validationFlags = flags;
  ShowMessage(InvalidDataText(flags));
  return false;
}

// Words follow the table's order, not the bit values, e.g. the port and alarm bits give "Invalid
// data:Alarm,Port". pop_back removes the last comma; with flags 0 it removes the colon instead.
std::string DeviceConfigLogic::InvalidDataText(int flags) {
  static constexpr struct {
    int bit;
    const char* word;
  } kWords[] = {
      {kValidationAlarm, "Alarm,"},
      {kValidationHardwareId, "Hardware ID,"},
      {kValidationAddress, "IP,"},
      {kValidationInterval, "Log Interval,"},
      {kValidationName, "Name,"},
      {kValidationPort, "Port,"},
      {kValidationProduct, "Product,"},
      {kValidationLimits, "Temp,"},
      {kValidationUnits, "Units or device type,"},
  };
  std::string text = "Invalid data:";
  for (const auto& word : kWords) {
    if ((flags & word.bit) != 0) text += word.word;
  }
  text.pop_back();
  return text;
}
