// Moving values between a dialog's controls and its plain members, with the class library's
// standard prompts for malformed input. A dialog's logic builds one ordered list of bindings
// over its own members; taking walks the list and stops at the first refused field, showing
// the prompt and moving the focus there. Controls are reached only through `ExchangeFields`,
// so the logic runs without widgets in tests.
//
// Taking, in detail (each refusal shows its prompt with an OK button and a warning icon):
// - Integer: blanks and tabs around the number are allowed, then an optional '+' or '-' and
//   at least one digit; nothing else. A zero written with a sign ("-0", "+0") is refused,
//   as the class library's parser does. A value outside the 32-bit int range is refused.
//   Prompt "Enter an integer.".
// - Number: blanks and tabs around it, an optional sign, digits with an optional decimal
//   point (at least one digit in all) and an optional exponent ("e" or "E", optional sign,
//   digits); the decimal point is always '.', whatever the locale. A zero that does not start
//   with the digit 0 (".0", "-0.0") is refused, as the class library's parser does; so are
//   infinities, NaN, hexadecimal forms and values out of the double range.
//   Prompt "Enter a number.".
// - One-line text: a text holding CR, LF or NUL is refused, since no configuration file line
//   can hold it. Prompt "Enter one line of text for <field name>.". Multi-line texts (a
//   reason for a change, a mail message) take line breaks.
// - Text with a limit: more than the limit in bytes (UTF-8) is refused.
//   Prompt "Enter no more than <limit> characters.".
// - Range of an integer taken earlier in the list: outside [min, max] is refused.
//   Prompt "Enter an integer between <min> and <max>.". The focus goes to the range's own
//   field.
// - A refused field leaves its value unchanged; values before it in the list are taken,
//   values after it are not.
// Showing writes every value into its field (integers in decimal, numbers with up to 15
// significant digits, checks as "1"/"0") and applies text limits and the one-line prompts to
// the controls; it shows nothing.
//
// Everything here runs on the utility's user-interface thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The window side of an exchange: one text per control id. Implemented over Qt widgets by
// QtExchangeFields and in memory by MemoryExchangeFields.
class ExchangeFields {
 public:
  virtual ~ExchangeFields() = default;
  // The control's current text (UTF-8); empty for an unknown id.
  virtual std::string FieldText(int id) const = 0;
  // Replaces the control's text; unknown ids are ignored.
  virtual void SetFieldText(int id, std::string_view text) = 0;
  // Stops typing beyond `max_bytes` bytes of UTF-8 in the control.
  virtual void LimitFieldText(int id, int max_bytes) = 0;
  // Makes the control read-only (true) or editable (false).
  virtual void SetFieldReadOnly(int id, bool read_only) = 0;
  // Moves the keyboard focus to the control and selects its text.
  virtual void FocusField(int id) = 0;
  // Replaces the entries of a list control, in this order; nothing is selected.
  virtual void SetFieldChoices(int id, const std::vector<std::string>& choices) = 0;
  // Shows the control's text masked (password style) or in clear.
  virtual void SetFieldMasked(int id, bool masked) = 0;
  // The prompt to show when a paste or drop would put a line break inside the control's
  // one-line text (the change itself is refused).
  virtual void SetOneLinePrompt(int id, std::string_view prompt) = 0;
};

// Fields held in memory: what a dialog's logic sees in tests, and a record of what it did.
class MemoryExchangeFields : public ExchangeFields {
 public:
  std::string FieldText(int id) const override;
  void SetFieldText(int id, std::string_view text) override;
  void LimitFieldText(int id, int max_bytes) override { limits[id] = max_bytes; }
  void SetFieldReadOnly(int id, bool read_only) override;
  void FocusField(int id) override { focused = id; }
  void SetFieldChoices(int id, const std::vector<std::string>& list) override;
  void SetFieldMasked(int id, bool masked_now) override;
  void SetOneLinePrompt(int id, std::string_view prompt) override {
    one_line_prompts[id] = std::string(prompt);
  }

  bool IsReadOnly(int id) const { return read_only.count(id) != 0; }
  bool IsMasked(int id) const { return masked.count(id) != 0; }

  std::map<int, std::string> texts;
  std::map<int, int> limits;
  std::map<int, std::vector<std::string>> choices;
  std::set<int> read_only;
  std::set<int> masked;
  std::map<int, std::string> one_line_prompts;
  int focused = 0;  // the last field given the focus; 0 when none
};

// The result of taking the fields.
struct ExchangeResult {
  bool ok = true;
  int refused_field = 0;  // the id given the focus when `ok` is false
};

// An ordered list of bindings between control ids and values owned by the caller. The
// values must outlive the list; a dialog's logic keeps both as members and is not copied.
class DataExchange {
 public:
  static constexpr int kNoLimit = -1;

  DataExchange() = default;
  DataExchange(const DataExchange&) = delete;
  DataExchange& operator=(const DataExchange&) = delete;

  // A one-line text; `field_name` is how the refusal's prompt names the field.
  void BindText(int id, std::string* value, std::string field_name, int max_bytes = kNoLimit);
  // A text that may hold several lines.
  void BindMultiLineText(int id, std::string* value, int max_bytes = kNoLimit);
  void BindInt(int id, int* value);
  void BindDouble(int id, double* value);
  void BindCheck(int id, bool* value);
  // A range check on an integer bound earlier; effective on taking only.
  void CheckRange(int id, const int* value, int min, int max);

  // Takes the fields into the values in list order. At the first refusal shows the prompt
  // through platform::ShowPrompt, focuses the refused field and stops.
  ExchangeResult Take(ExchangeFields& fields) const;
  // Writes every value into its field, in list order.
  void Show(ExchangeFields& fields) const;

 private:
  enum class Kind { kText, kMultiLineText, kInt, kDouble, kCheck, kRange };
  struct Binding {
    Kind kind;
    int id;
    void* value;
    int first;               // max bytes for text, min for a range
    int second;              // max for a range
    std::string field_name;  // one-line text only
  };

  std::vector<Binding> bindings_;
};

// The class library's parsers, exposed for the dialogs that read a single field.
// Each returns false (and leaves `value` unchanged) where taking would refuse the text.
bool ParseExchangeInt(std::string_view text, int& value);
bool ParseExchangeDouble(std::string_view text, double& value);
// The texts shown for values.
std::string FormatExchangeInt(int value);
std::string FormatExchangeDouble(double value);
