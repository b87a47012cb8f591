// Message boxes of the utility as Qt dialogs: the requested buttons and icon, the default
// button focused, the caption the application's name, the text shown byte for byte as plain
// text. A Yes/No box can be answered only by its buttons: Escape and the close box do
// nothing. Escape answers Cancel where the box has Cancel, and OK in a box with only OK.
//
// Shown on the user-interface thread; each box is modal to the active window.
#pragma once

#include <string>
#include <string_view>

#include "platform/prompts.h"

// The caption of the utility's message boxes.
inline constexpr char kPromptCaption[] = "HalvorineConfigure";

class QtPrompts : public platform::Prompts {
 public:
  explicit QtPrompts(std::string caption = kPromptCaption);

  // Runs the box modally and returns the button pressed. Needs a QApplication.
  platform::PromptAnswer Show(std::string_view text, platform::PromptButtons buttons,
                              platform::PromptIcon icon, int default_button) override;

 private:
  std::string caption_;
};
