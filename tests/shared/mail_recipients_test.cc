/*
 * Checks the recipient rules applied before mail goes out. SplitRecipients breaks a
 * comma-separated list into trimmed, non-empty addresses. IsSendableRecipient accepts a bare
 * address of at most 254 octets with exactly one at sign, a part on each side of it and no blank,
 * angle bracket or control byte. MailFieldsProblem returns an empty string for acceptable fields,
 * or a sentence that names the fault.
 */
#include "shared/mail_recipients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MailRecipientsTest, SplitDropsBlanksAroundAndEmptyParts) {
  // Space and tab around each part are trimmed, and parts left empty by ",," or " , " are dropped
  // rather than kept as empty addresses.
  EXPECT_THAT(SplitRecipients(" a@x.org ,\tb@x.org,, ,c@x.org"),
              testing::ElementsAre("a@x.org", "b@x.org", "c@x.org"));
  EXPECT_TRUE(SplitRecipients(" , ").empty());
  EXPECT_TRUE(SplitRecipients("").empty());
}

TEST(MailRecipientsTest, ARecipientIsOnePlainAddress) {
  // Non-ASCII bytes such as the UTF-8 in "jürgen" are accepted. 243 'o' plus the 12 octets of
  // "@example.org" make 255 octets, one over the limit.
  const struct {
    std::string address;
    bool sendable;
  } cases[] = {
      {"ops@example.org", true},
      {"first.last+alarm@lab-2.example.org", true},
      {"jürgen@example.org", true},
      {std::string(242, 'o') + "@example.org", true},  // 254 octets
      {std::string(243, 'o') + "@example.org", false},
      {"ops@example.org> NOTIFY=NEVER", false},
      {"ops@example.org>NOTIFY=NEVER", false},
      {"<ops@example.org>", false},
      {"Ops <ops@example.org>", false},
      {"ops @example.org", false},
      {"ops@example.org\r\nRCPT TO:<spy@example.org", false},
      {"ops\t@example.org", false},
      {std::string("ops\0@example.org", 16), false},
      {"ops\x7f@example.org", false},
      {"ops", false},
      {"ops@", false},
      {"@example.org", false},
      {"ops@example.org@spy.org", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSendableRecipient(c.address), c.sendable) << c.address;
  }
}

TEST(MailRecipientsTest, FieldsProblemNamesWhatIsWrong) {
  // A problem text quotes the offending recipient with its line break spelled as \n. An empty
  // subject is not a problem.
  const struct {
    std::string to;
    std::string subject;
    std::string problem;
  } cases[] = {
      {"ops@example.org, night@example.org", "Freezer 3 warm", ""},
      {"ops@example.org", "", ""},
      {"ops@example.org", "S\nBcc: spy@example.org", "the subject holds CR, LF or NUL"},
      {"ops@example.org", "S\rx", "the subject holds CR, LF or NUL"},
      {"ops@example.org", std::string("S\0x", 3), "the subject holds CR, LF or NUL"},
      {" , ", "S", "no recipient"},
      {"", "S", "no recipient"},
      {"ops@example.org, a@b.org\nBcc: spy@x.org", "S",
       "recipient \"a@b.org\\nBcc: spy@x.org\" is not one plain address"},
      {"ops@example.org> NOTIFY=NEVER", "S",
       "recipient \"ops@example.org> NOTIFY=NEVER\" is not one plain address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MailFieldsProblem(c.to, c.subject), c.problem) << c.to << " / " << c.subject;
  }
}

}  // namespace
