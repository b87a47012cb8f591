/*
 * Tests the prompt functions. It checks the answer that a default button position gives,
 * ScriptedPrompts answering ShowPrompt from a queue and recording each prompt while it is alive,
 * and the built-in handler that runs when none is installed.
 */
#include "platform/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(DefaultAnswer, IsTheButtonAtTheDefaultPosition) {
  struct Case {
    PromptButtons buttons;
    int default_button;
    PromptAnswer expected;
  };
  // Default positions count from 0 over the buttons in order, so position 2 of kYesNoCancel is
  // Cancel.
  const Case cases[] = {
      {PromptButtons::kOk, 0, PromptAnswer::kOk},
      {PromptButtons::kOkCancel, 0, PromptAnswer::kOk},
      {PromptButtons::kOkCancel, 1, PromptAnswer::kCancel},
      {PromptButtons::kYesNo, 0, PromptAnswer::kYes},
      {PromptButtons::kYesNo, 1, PromptAnswer::kNo},
      {PromptButtons::kYesNoCancel, 0, PromptAnswer::kYes},
      {PromptButtons::kYesNoCancel, 1, PromptAnswer::kNo},
      {PromptButtons::kYesNoCancel, 2, PromptAnswer::kCancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultAnswer(c.buttons, c.default_button), c.expected)
        << static_cast<int>(c.buttons) << "/" << c.default_button;
  }
}

TEST(ScriptedPrompts, AnswersFromItsQueueThenWithTheDefaultButton) {
  ScriptedPrompts prompts;
  // Queued answers are used in order; once the queue is empty, the third call answers with its
  // default button 1, No, and the fourth with OK.
  prompts.Answer(PromptAnswer::kNo);
  prompts.Answer(PromptAnswer::kCancel);
  EXPECT_EQ(ShowPrompt("first", PromptButtons::kYesNo), PromptAnswer::kNo);
  EXPECT_EQ(ShowPrompt("second", PromptButtons::kYesNoCancel), PromptAnswer::kCancel);
  EXPECT_EQ(ShowPrompt("third", PromptButtons::kYesNo, PromptIcon::kQuestion, 1),
            PromptAnswer::kNo);
  EXPECT_EQ(ShowPrompt("fourth"), PromptAnswer::kOk);
}

TEST(ScriptedPrompts, RecordsEveryPromptByteForByte) {
  ScriptedPrompts prompts;
  // Texts are recorded exactly as passed, trailing blanks and CR LF included, together with each
  // prompt's buttons and icon.
  ShowPrompt("Trailing blanks stay  ", PromptButtons::kOk, PromptIcon::kWarning);
  ShowPrompt("Line one\r\nLine two\xE2\x84\xA2", PromptButtons::kOkCancel, PromptIcon::kError);
  EXPECT_EQ(prompts.texts(), (std::vector<std::string>{"Trailing blanks stay  ",
                                                       "Line one\r\nLine two\xE2\x84\xA2"}));
  ASSERT_EQ(prompts.shown().size(), 2u);
  EXPECT_EQ(prompts.shown()[0].buttons, PromptButtons::kOk);
  EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::kWarning);
  EXPECT_EQ(prompts.shown()[1].buttons, PromptButtons::kOkCancel);
  EXPECT_EQ(prompts.shown()[1].icon, PromptIcon::kError);
}

TEST(ScriptedPrompts, InstallsItselfWhileAliveAndRestoresThePrevious) {
  ScriptedPrompts outer;
  {
    // The inner object takes prompts while it is in scope, and afterwards the outer one receives
    // them again.
    ScriptedPrompts inner;
    inner.Answer(PromptAnswer::kCancel);
    EXPECT_EQ(ShowPrompt("to inner", PromptButtons::kOkCancel), PromptAnswer::kCancel);
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"to inner"});
  }
  ShowPrompt("to outer");
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"to outer"});
}

TEST(Prompts, TheDefaultWritesTheTextToStandardErrorAndAnswersTheDefaultButton) {
  // Installing null has to return null here, so the built-in handler is the one that runs below.
  ASSERT_EQ(InstallPrompts(nullptr), nullptr);
  testing::internal::CaptureStderr();
  // With default button 2 of kYesNoCancel, the built-in handler answers Cancel, and the text,
  // trailing blank included, shows up on standard error.
  const PromptAnswer answer =
      ShowPrompt("Save changes? ", PromptButtons::kYesNoCancel, PromptIcon::kQuestion, 2);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, PromptAnswer::kCancel);
  EXPECT_NE(written.find("Save changes? "), std::string::npos);
}

}  // namespace
}  // namespace platform
