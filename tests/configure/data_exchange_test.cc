/*
 * Tests the number parsing and formatting helpers and the DataExchange binder that moves values
 * between bound members and a MemoryExchangeFields map keyed by control id. Each Bind call
 * registers one member under an id. Show writes every member as text, along with text limits, into
 * the fields. Take reads the fields back in binding order and stops at the first refused field,
 * which gets the focus and one OK-only prompt. Range checks added with CheckRange run only after
 * every field has been parsed. Each test builds a ScriptedPrompts before calling Take and reads
 * the refusal messages from it, although it is never passed to the exchange.
 */
#include "configure/data_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prompts.h"
#include "tests/shared/config_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One input text for ParseExchangeInt, whether it must be accepted, and the value expected when it
// is.
struct IntCase {
  const char* text;
  bool ok;
  int value;
};

// Surrounding whitespace and one sign are allowed, and so are leading zeros ("007" gives 7).
// Signed zeros, inner spaces, decimals, hex and anything outside int are refused. The lowest int
// is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
TEST(ParseExchangeIntTest, AcceptsWhatTheClassLibraryAccepts) {
  const IntCase cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  -17\t", true, -17},
      {"\t+5 ", true, 5},
      {"007", true, 7},
      {"00", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"-0", false, 0},
      {"+0", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"- 5", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"\xd9\xa3", false, 0},  // a non-ASCII digit
  };
  for (const IntCase& c : cases) {
    // A refused text must leave the output at 555, so the check below proves that failure writes
    // nothing.
    int value = 555;
    EXPECT_EQ(ParseExchangeInt(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 555) << '"' << c.text << '"';
  }
}

struct DoubleCase {
  const char* text;
  bool ok;
  double value;
};

// A bare leading or trailing point is accepted (".5", "5."), but ".0" and the signed zeros are
// not. An exponent needs digits ("1e" and "1e+" are refused). Commas, inf, nan, hex floats and
// overflow ("1e999") are refused.
TEST(ParseExchangeDoubleTest, AcceptsDecimalNumbersOnly) {
  const DoubleCase cases[] = {
      {"0", true, 0.0},        {"0.0", true, 0.0},
      {"0.5", true, 0.5},      {" -12.25\t", true, -12.25},
      {"+2", true, 2.0},       {".5", true, 0.5},
      {"5.", true, 5.0},       {"1e3", true, 1000.0},
      {"1.5E-2", true, 0.015}, {"-3e+2", true, -300.0},
      {".0", false, 0},        {"-0", false, 0},
      {"-0.0", false, 0},      {"", false, 0},
      {".", false, 0},         {"abc", false, 0},
      {"1e", false, 0},        {"1e+", false, 0},
      {"1,5", false, 0},       {"1 e3", false, 0},
      {"inf", false, 0},       {"nan", false, 0},
      {"0x1p3", false, 0},     {"1e999", false, 0},
  };
  for (const DoubleCase& c : cases) {
    double value = 555.0;
    EXPECT_EQ(ParseExchangeDouble(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 555.0) << '"' << c.text << '"';
  }
}

// 1/3 shows fifteen threes after "0.", whole values drop any fraction ("0"), and 1e20 switches to
// exponent form.
TEST(FormatExchangeDoubleTest, ShowsUpToFifteenSignificantDigits) {
  EXPECT_EQ(FormatExchangeDouble(0.0), "0");
  EXPECT_EQ(FormatExchangeDouble(0.1), "0.1");
  EXPECT_EQ(FormatExchangeDouble(-2.5), "-2.5");
  EXPECT_EQ(FormatExchangeDouble(12.3456789), "12.3456789");
  EXPECT_EQ(FormatExchangeDouble(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(FormatExchangeDouble(1e20), "1e+20");
  EXPECT_EQ(FormatExchangeInt(-42), "-42");
}

// A dialog-like set of members bound in the order a dialog would bind them.
class ExchangeFixture : public ::testing::Test {
 protected:
  // Control ids; minutes and hours are adjacent so the range-ordering case can edit both.
  enum { kName = 10, kCount = 20, kFactor = 30, kMinutes = 40, kHours = 41, kFlag = 50 };

  // The binding order decides which members Take has already written when a later field is refused
  // (see FieldsBeforeTheRefusalAreTakenAndLaterOnesAreNot). Minutes are held to 0..59, and the
  // default texts all pass.
  ExchangeFixture() {
    // "Name" is the label used in refusal prompts, and 9 is the longest text accepted and the
    // limit Show reports.
    exchange_.BindText(kName, &name_, "Name", 9);
    exchange_.BindInt(kCount, &count_);
    exchange_.BindDouble(kFactor, &factor_);
    exchange_.BindInt(kMinutes, &minutes_);
    exchange_.BindInt(kHours, &hours_);
    exchange_.BindCheck(kFlag, &flag_);
    exchange_.CheckRange(kMinutes, &minutes_, 0, 59);
    fields_.texts = {{kName, "Freezer 1"}, {kCount, "7"}, {kFactor, "0.25"},
                     {kMinutes, "30"},     {kHours, "2"}, {kFlag, "1"}};
  }

  DataExchange exchange_;
  MemoryExchangeFields fields_;
  // Collects every prompt shown while the fixture lives; an empty list means nothing was refused.
  platform::ScriptedPrompts prompts_;
  std::string name_ = "old";
  int count_ = -1;
  double factor_ = -1.0;
  int minutes_ = -1;
  int hours_ = -1;
  bool flag_ = false;
};

TEST_F(ExchangeFixture, TakesEveryFieldWhenAllAreGood) {
  const ExchangeResult result = exchange_.Take(fields_);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(name_, "Freezer 1");
  EXPECT_EQ(count_, 7);
  EXPECT_DOUBLE_EQ(factor_, 0.25);
  EXPECT_EQ(minutes_, 30);
  EXPECT_EQ(hours_, 2);
  EXPECT_TRUE(flag_);
  EXPECT_THAT(prompts_.texts(), IsEmpty());
  // focused stays 0 when Take succeeds, so no field was handed the focus.
  EXPECT_EQ(fields_.focused, 0);
}

// The edits overwrite the default texts by id; prompt and focus are the single message and the
// field id the refusal must produce.
struct RefusalCase {
  const char* what;
  std::vector<std::pair<int, std::string>> edits;
  std::string prompt;
  int focus;
};

TEST(DataExchangeTest, StopsAtTheFirstRefusedFieldWithItsPromptAndFocus) {
  enum { kName = 10, kCount = 20, kFactor = 30, kMinutes = 40, kHours = 41 };
  const RefusalCase cases[] = {
      {"name too long", {{kName, "Freezer 10"}}, "Enter no more than 9 characters.", kName},
      {"name of nine multi-byte bytes too long",
       {{kName, "K\xc3\xbchlraum1"}},
       "Enter no more than 9 characters.",
       kName},
      {"integer", {{kCount, "seven"}}, "Enter an integer.", kCount},
      {"number", {{kFactor, "1,5"}}, "Enter a number.", kFactor},
      {"range above", {{kMinutes, "60"}}, "Enter an integer between 0 and 59.", kMinutes},
      {"range below", {{kMinutes, "-1"}}, "Enter an integer between 0 and 59.", kMinutes},
      {"first of two refusals", {{kCount, "x"}, {kFactor, "y"}}, "Enter an integer.", kCount},
      // Ranges are checked after all fields, so a malformed later field comes first.
      {"malformed field before range",
       {{kMinutes, "75"}, {kHours, "two"}},
       "Enter an integer.",
       kHours},
  };
  // Each case binds a fresh exchange and fresh members, so no refusal carries into the next case.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "old";
    int count = -1, minutes = -1, hours = -1;
    double factor = -1.0;
    DataExchange exchange;
    exchange.BindText(kName, &name, "Name", 9);
    exchange.BindInt(kCount, &count);
    exchange.BindDouble(kFactor, &factor);
    exchange.BindInt(kMinutes, &minutes);
    exchange.BindInt(kHours, &hours);
    exchange.CheckRange(kMinutes, &minutes, 0, 59);
    MemoryExchangeFields fields;
    fields.texts = {
        {kName, "Freezer 1"}, {kCount, "7"}, {kFactor, "0.25"}, {kMinutes, "30"}, {kHours, "2"}};
    for (const auto& [id, text] : c.edits) fields.texts[id] = text;
    platform::ScriptedPrompts prompts;

    const ExchangeResult result = exchange.Take(fields);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.refused_field, c.focus);
    EXPECT_EQ(fields.focused, c.focus);
    EXPECT_THAT(prompts.texts(), ElementsAre(c.prompt));
    // Exactly one prompt, and it offers only an OK button.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].buttons, platform::PromptButtons::kOk);
  }
}

// The factor "abc" is refused. Name and count, bound before it, are already taken, while factor,
// minutes and flag keep the fixture's initial values.
TEST_F(ExchangeFixture, FieldsBeforeTheRefusalAreTakenAndLaterOnesAreNot) {
  fields_.texts[kFactor] = "abc";
  EXPECT_FALSE(exchange_.Take(fields_).ok);
  EXPECT_EQ(name_, "Freezer 1");
  EXPECT_EQ(count_, 7);
  EXPECT_DOUBLE_EQ(factor_, -1.0);
  EXPECT_EQ(minutes_, -1);
  EXPECT_FALSE(flag_);
}

// Ten characters against a limit of 9, so the member keeps "old".
TEST_F(ExchangeFixture, ATooLongTextKeepsTheOldValue) {
  fields_.texts[kName] = "0123456789";
  EXPECT_FALSE(exchange_.Take(fields_).ok);
  EXPECT_EQ(name_, "old");
}

// The note is bound first as multi-line text, so it takes the same text that the one-line name
// refuses. The prompt uses the name's label, and count, bound after the name, is never taken.
TEST(DataExchangeTest, AOneLineTextRefusesLineBreaksAndNulByTheFieldsName) {
  enum { kName = 10, kNote = 20, kCount = 30 };
  auto texts = config_fixture::NotOneLineTexts();
  texts.push_back({"line break only", "\r\n"});
  for (const auto& [kind, text] : texts) {
    SCOPED_TRACE(kind);
    std::string name = "old";
    std::string note = "old note";
    int count = -1;
    DataExchange exchange;
    exchange.BindMultiLineText(kNote, &note);
    exchange.BindText(kName, &name, "Customer Device Name", 9);
    exchange.BindInt(kCount, &count);
    MemoryExchangeFields fields;
    fields.texts = {{kNote, text}, {kName, text}, {kCount, "7"}};
    platform::ScriptedPrompts prompts;

    const ExchangeResult result = exchange.Take(fields);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.refused_field, kName);
    EXPECT_EQ(fields.focused, kName);
    EXPECT_THAT(prompts.texts(), ElementsAre("Enter one line of text for Customer Device Name."));
    EXPECT_EQ(name, "old");
    EXPECT_EQ(count, -1);
    // A text of several lines takes them.
    EXPECT_EQ(note, text);
  }
}

// Ints and doubles go through the format helpers, the bool shows as "0", and limits records the
// name's 9. Minutes of 75 breaks its 0..59 range, yet Show neither checks nor prompts.
TEST_F(ExchangeFixture, ShowWritesEveryValueAndLimitsTexts) {
  name_ = "Probe";
  count_ = -3;
  factor_ = 12.5;
  minutes_ = 75;  // out of range: showing never prompts
  hours_ = 0;
  flag_ = false;
  fields_.texts.clear();

  exchange_.Show(fields_);

  EXPECT_EQ(fields_.texts[kName], "Probe");
  EXPECT_EQ(fields_.texts[kCount], "-3");
  EXPECT_EQ(fields_.texts[kFactor], "12.5");
  EXPECT_EQ(fields_.texts[kMinutes], "75");
  EXPECT_EQ(fields_.texts[kHours], "0");
  EXPECT_EQ(fields_.texts[kFlag], "0");
  EXPECT_EQ(fields_.limits[kName], 9);
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

// A round trip through Show and Take at the int extremes. The 1/3 survives only to within 1e-15
// because formatting keeps fifteen significant digits.
TEST_F(ExchangeFixture, ShownValuesTakeBackUnchanged) {
  name_ = "Walk-in";
  count_ = 2147483647;
  factor_ = 1.0 / 3.0;
  minutes_ = 59;
  hours_ = -2147483647 - 1;
  flag_ = true;
  exchange_.Show(fields_);
  name_.clear();
  count_ = minutes_ = hours_ = 0;
  factor_ = 0;
  flag_ = false;

  ASSERT_TRUE(exchange_.Take(fields_).ok);
  EXPECT_EQ(name_, "Walk-in");
  EXPECT_EQ(count_, 2147483647);
  EXPECT_NEAR(factor_, 1.0 / 3.0, 1e-15);
  EXPECT_EQ(minutes_, 59);
  EXPECT_EQ(hours_, -2147483647 - 1);
  EXPECT_TRUE(flag_);
}

}  // namespace
