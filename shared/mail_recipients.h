// The recipients of a mail, as the relay's form and the test mail give them: one address or
// several separated by commas. Holds the one rule for what may follow "RCPT TO:", used both by
// the SMTP client and by the relay's check before it connects, so that the two never differ.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The parts of `to` split at every comma, blanks and tabs around each dropped, empty parts
// left out.
std::vector<std::string> SplitRecipients(std::string_view to);

// True when `address` can go out as "RCPT TO:<address>" on its own: one address of at most
// 254 octets, with exactly one '@' that has text on both sides, and without blanks, '<', '>',
// control bytes or DEL (so nothing can close the brackets or add parameters or commands).
bool IsSendableRecipient(std::string_view address);

// Why a mail with this recipient list and subject cannot be sent as it stands, as a short
// text for a log line (a recipient named in it is made printable first); empty when it can:
// the subject holds no CR, LF or NUL, `to` names at least one address, and every address
// passes IsSendableRecipient.
std::string MailFieldsProblem(std::string_view to, std::string_view subject);
