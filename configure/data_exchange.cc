/*
 * Implements the parsers and formatters behind dialog data exchange, an in-memory ExchangeFields
 * that records what a dialog's logic did to its controls, and the DataExchange list itself. The
 * Bind calls only append a Binding whose untyped value pointer is cast back according to its Kind.
 * Take walks the list in order, parsing each field's text into its value and calling Refuse at the
 * first failure. Show writes the values back out. Range bindings have no text of their own: they
 * reread an int that an earlier binding may have written during the same Take.
 */
#include "configure/data_exchange.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/profile.h"
#include "platform/prompts.h"

using platform::IsOneLineText;

namespace {

// Only space and tab count as blanks, so a newline or any other whitespace around a number makes
// it malformed.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips blanks from both ends. An all-blank text becomes empty, which both parsers then refuse.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Steps over an optional '+' or '-' at `pos`; true when it was '-'.
bool TakeSign(std::string_view number, size_t& pos) {
  // When there is no sign, pos is left unchanged, so the caller reads digits from the same place.
  if (pos >= number.size() || (number[pos] != '+' && number[pos] != '-')) return false;
  return number[pos++] == '-';
}

std::string OneLineTextPrompt(std::string_view field_name) {
  return "Enter one line of text for " + std::string(field_name) + ".";
}

// Every refusal goes through here: a warning with an OK button, then the focus on the refused
// control.
void Refuse(ExchangeFields& fields, int id, const std::string& prompt) {
  platform::ShowPrompt(prompt, platform::PromptButtons::kOk, platform::PromptIcon::kWarning);
  fields.FocusField(id);
}

}  // namespace

// Accumulates the digits in 64 bits and checks the int range only after the sign is applied, so
// "-2147483648" is taken although its magnitude exceeds INT_MAX. Example: " +17\t" trims to "+17",
// the '+' is skipped, and the result is 17.
bool ParseExchangeInt(std::string_view text, int& value) {
  const std::string_view number = TrimBlanks(text);
  size_t pos = 0;
  const bool negative = TakeSign(number, pos);
  // A sign with no digits after it, or an empty text, is refused here.
  if (pos == number.size()) return false;
  int64_t magnitude = 0;
  for (; pos < number.size(); ++pos) {
    if (!IsDigit(number[pos])) return false;
    magnitude = magnitude * 10 + (number[pos] - '0');
    if (magnitude > int64_t{1} << 32) return false;  // far beyond int already
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max()) {
    return false;
  }
  // The class library takes a zero only when it is written starting with the digit 0.
  if (result == 0 && number.front() != '0') return false;
  value = static_cast<int>(result);
  return true;
}

// Checks the whole grammar by hand first, so from_chars only converts text already known to be
// well formed. Example: "-1.5e3" counts two mantissa digits and one exponent digit, converts
// "1.5e3" to 1500, and yields -1500.
bool ParseExchangeDouble(std::string_view text, double& value) {
  const std::string_view number = TrimBlanks(text);
  size_t pos = 0;
  const bool negative = TakeSign(number, pos);
  const size_t mantissa_start = pos;
  size_t digits = 0;
  while (pos < number.size() && IsDigit(number[pos])) ++pos, ++digits;
  if (pos < number.size() && number[pos] == '.') {
    ++pos;
    while (pos < number.size() && IsDigit(number[pos])) ++pos, ++digits;
  }
  // Digits before and after the point count together: "5." and "1.5" pass, but a lone "." does
  // not.
  if (digits == 0) return false;
  if (pos < number.size() && (number[pos] == 'e' || number[pos] == 'E')) {
    ++pos;
    if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) ++pos;
    size_t exponent_digits = 0;
    while (pos < number.size() && IsDigit(number[pos])) ++pos, ++exponent_digits;
    // An exponent marker must be followed by digits, so "2e" and "2e+" are refused.
    if (exponent_digits == 0) return false;
  }
  if (pos != number.size()) return false;

  // from_chars takes no '+' and ignores the locale, which is what we want.
  double magnitude = 0;
  // Conversion starts after the sign; the sign is applied to the magnitude afterwards.
  const char* first = number.data() + mantissa_start;
  const char* last = number.data() + number.size();
  const auto [end, error] = std::from_chars(first, last, magnitude, std::chars_format::general);
  // Out-of-range input such as "1e999" is refused whether from_chars reports an error or returns
  // an infinite value.
  if (error != std::errc() || end != last || !std::isfinite(magnitude)) return false;
  const double result = negative ? -magnitude : magnitude;
  // As with integers, "-0.0" and ".0" are refused because the trimmed text does not start with
  // '0', while "0.0" is taken.
  if (result == 0.0 && number.front() != '0') return false;
  value = result;
  return true;
}

std::string FormatExchangeInt(int value) { return std::to_string(value); }

// Uses general format with fifteen significant digits, so 0.1 shows as "0.1" and 1e20 as "1e+20".
// On a conversion error the field shows "0".
std::string FormatExchangeDouble(double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 15);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// An id that was never set reads as empty.
std::string MemoryExchangeFields::FieldText(int id) const {
  const auto found = texts.find(id);
  return found == texts.end() ? std::string() : found->second;
}

void MemoryExchangeFields::SetFieldText(int id, std::string_view text) {
  texts[id] = std::string(text);
}

void MemoryExchangeFields::SetFieldReadOnly(int id, bool read_only_now) {
  if (read_only_now) {
    read_only.insert(id);
  } else {
    read_only.erase(id);
  }
}

// Replacing the entries also empties the text, since nothing is selected after new choices.
void MemoryExchangeFields::SetFieldChoices(int id, const std::vector<std::string>& list) {
  choices[id] = list;
  texts[id].clear();
}

void MemoryExchangeFields::SetFieldMasked(int id, bool masked_now) {
  if (masked_now) {
    masked.insert(id);
  } else {
    masked.erase(id);
  }
}

// Each Bind only appends. The order of the calls is the order in which Take checks the fields and
// Show fills them.
void DataExchange::BindText(int id, std::string* value, std::string field_name, int max_bytes) {
  bindings_.push_back(Binding{Kind::kText, id, value, max_bytes, 0, std::move(field_name)});
}

void DataExchange::BindMultiLineText(int id, std::string* value, int max_bytes) {
  bindings_.push_back(Binding{Kind::kMultiLineText, id, value, max_bytes, 0, {}});
}

void DataExchange::BindInt(int id, int* value) {
  bindings_.push_back(Binding{Kind::kInt, id, value, 0, 0, {}});
}

void DataExchange::BindDouble(int id, double* value) {
  bindings_.push_back(Binding{Kind::kDouble, id, value, 0, 0, {}});
}

void DataExchange::BindCheck(int id, bool* value) {
  bindings_.push_back(Binding{Kind::kCheck, id, value, 0, 0, {}});
}

// The pointer is stored in the same untyped slot as the others. Only Take reads through it, and
// Show skips range entries.
void DataExchange::CheckRange(int id, const int* value, int min, int max) {
  bindings_.push_back(Binding{Kind::kRange, id, const_cast<int*>(value), min, max, {}});
}

ExchangeResult DataExchange::Take(ExchangeFields& fields) const {
  for (const Binding& binding : bindings_) {
    switch (binding.kind) {
      case Kind::kText:
      case Kind::kMultiLineText: {
        std::string text = fields.FieldText(binding.id);
        // Only kText is held to one line; multi-line texts skip this check.
        if (binding.kind == Kind::kText && !IsOneLineText(text)) {
          Refuse(fields, binding.id, OneLineTextPrompt(binding.field_name));
          return ExchangeResult{false, binding.id};
        }
        // The limit counts bytes. With a 10-byte limit, a text of four three-byte characters (12
        // bytes) is refused.
        if (binding.first != kNoLimit && text.size() > static_cast<size_t>(binding.first)) {
          Refuse(fields, binding.id,
                 "Enter no more than " + std::to_string(binding.first) + " characters.");
          return ExchangeResult{false, binding.id};
        }
        *static_cast<std::string*>(binding.value) = std::move(text);
        break;
      }
      case Kind::kInt:
        // The parser writes the value only on success, so a refusal leaves the int as it was.
        if (!ParseExchangeInt(fields.FieldText(binding.id), *static_cast<int*>(binding.value))) {
          Refuse(fields, binding.id, "Enter an integer.");
          return ExchangeResult{false, binding.id};
        }
        break;
      case Kind::kDouble:
        if (!ParseExchangeDouble(fields.FieldText(binding.id),
                                 *static_cast<double*>(binding.value))) {
          Refuse(fields, binding.id, "Enter a number.");
          return ExchangeResult{false, binding.id};
        }
        break;
      case Kind::kCheck:
        *static_cast<bool*>(binding.value) = fields.FieldText(binding.id) == "1";
        break;
      case Kind::kRange: {
        // Reads the int as an earlier binding left it in this pass, or as it was before Take if no
        // earlier binding wrote it.
        const int value = *static_cast<const int*>(binding.value);
        if (value < binding.first || value > binding.second) {
          Refuse(fields, binding.id,
                 "Enter an integer between " + std::to_string(binding.first) + " and " +
                     std::to_string(binding.second) + ".");
          return ExchangeResult{false, binding.id};
        }
        break;
      }
    }
  }
  // A default result means every binding was taken.
  return ExchangeResult{};
}

void DataExchange::Show(ExchangeFields& fields) const {
  for (const Binding& binding : bindings_) {
    switch (binding.kind) {
      case Kind::kText:
      case Kind::kMultiLineText:
        if (binding.kind == Kind::kText) {
          // The control is given the same words Take would show, so a pasted line break is refused
          // with the same prompt.
          fields.SetOneLinePrompt(binding.id, OneLineTextPrompt(binding.field_name));
        }
        if (binding.first != kNoLimit) fields.LimitFieldText(binding.id, binding.first);
        fields.SetFieldText(binding.id, *static_cast<const std::string*>(binding.value));
        break;
      case Kind::kInt:
        fields.SetFieldText(binding.id, FormatExchangeInt(*static_cast<const int*>(binding.value)));
        break;
      case Kind::kDouble:
        fields.SetFieldText(binding.id,
                            FormatExchangeDouble(*static_cast<const double*>(binding.value)));
        break;
      case Kind::kCheck:
        fields.SetFieldText(binding.id, *static_cast<const bool*>(binding.value) ? "1" : "0");
        break;
      // A range has no text of its own to show.
      case Kind::kRange:
        break;
    }
  }
}
