/*
 * Splits a comma-separated recipient list and judges each address by one rule, so that the check
 * run before connecting and the RCPT TO commands the client sends agree. SplitRecipients feeds
 * both IsSendableRecipient and MailFieldsProblem. MailFieldsProblem checks the subject first, then
 * stops at the first bad address and names it through PrintableLogText.
 */
#include "shared/mail_recipients.h"

#include <algorithm>

#include "platform/profile.h"
#include "shared/printable_log_text.h"

using platform::IsOneLineText;

namespace {

// Longest address that fits a path of RFC 5321 (256 octets with its brackets).
constexpr std::size_t kMaxAddressLength = 254;

// All blanks and tabs give an empty view; otherwise last is at or after first, so " a b\t" gives
// "a b".
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// For "a@x, ,b@y" the parts are "a@x", an empty part that is dropped, and "b@y"; a trailing comma
// adds only an empty part.
std::vector<std::string> SplitRecipients(std::string_view to) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = to.find(',', start);
    const std::string_view part =
        Trimmed(to.substr(start, comma == std::string_view::npos ? to.npos : comma - start));
    if (!part.empty()) addresses.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return addresses;
}

bool IsSendableRecipient(std::string_view address) {
  if (address.empty() || address.size() > kMaxAddressLength) return false;
  const bool plain = std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '<' || c == '>';
  });
  const std::size_t at = address.find('@');
  // at > 0 and at + 1 < size demand text on both sides, so "@x" and "a@" fail; a second '@'
  // anywhere after the first fails too.
  return plain && at != std::string_view::npos && at > 0 && at + 1 < address.size() &&
         address.find('@', at + 1) == std::string_view::npos;
}

std::string MailFieldsProblem(std::string_view to, std::string_view subject) {
  if (!IsOneLineText(subject)) {
    return "the subject holds CR, LF or NUL";
  }
  const std::vector<std::string> recipients = SplitRecipients(to);
  if (recipients.empty()) return "no recipient";
  for (const std::string& recipient : recipients) {
    if (!IsSendableRecipient(recipient)) {
      return "recipient \"" + PrintableLogText(recipient) + "\" is not one plain address";
    }
  }
  return {};
}
