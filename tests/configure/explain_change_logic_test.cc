#include "configure/explain_change_logic.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/temp_home.h"

namespace {

using L = ExplainChangeLogic;

// A description of blanks and line breaks only, as a user who pressed Enter leaves it, is no
// reason: the day's reason given earlier stays.
TEST(ExplainChangeLogicTest, ADescriptionOfLineBreaksOnlyKeepsTheDaysReason) {
  testing_support::TempHome home;
  platform::ScriptedPrompts prompts;
  platform::FakeClock clock(LocalSeconds(2022, 6, 13, 10, 0, 0));
  platform::ScopedClockForTesting scoped_clock(clock);
  CDacsConfig config(home.config());
  const std::string history = home.config() + "/ChangeHistory.cfg";
  auto day_reason = [&] {
    return platform::GetProfileString("2022_06_13", "Reason", "<none>", 512, history);
  };

  for (const std::string& description :
       {std::string("New freezer in lab 3"), std::string("\r\n\r\n"), std::string(" \n\t")}) {
    SCOPED_TRACE(description);
    L logic(config);
    MemoryExchangeFields fields;
    logic.OnInitDialog(fields);
    fields.texts[L::kDescription] = description;
    EXPECT_TRUE(logic.OnBnClickedOk(fields));
    ASSERT_TRUE(config.Save(0));
    EXPECT_EQ(day_reason(), "New freezer in lab 3");
  }
}

}  // namespace
