/*
 * Sends message boxes to whichever Prompts implementation is installed. When none is installed, it
 * falls back to one that passes the text to DebugOutput and returns the default button's answer.
 * DefaultAnswer maps a button set and a default index counted from 0 to an answer. ScriptedPrompts
 * installs itself when built and reinstalls the previous implementation when destroyed, recording
 * each prompt and popping queued answers.
 */
#include "platform/prompts.h"

#include "platform/debug_output.h"

namespace platform {
namespace {

class StandardErrorPrompts : public Prompts {
 public:
  PromptAnswer Show(std::string_view text, PromptButtons buttons, PromptIcon,
                    int default_button) override {
    DebugOutput(text);
    return DefaultAnswer(buttons, default_button);
  }
};

StandardErrorPrompts& DefaultPrompts() {
  static StandardErrorPrompts prompts;
  return prompts;
}

// Set and read on the utility's one thread only.
Prompts* installed_prompts = nullptr;

}  // namespace

// Index 0, or any index not listed for the set, gives the first button: kYesNoCancel gives kCancel
// with 2 and kYes with 5.
PromptAnswer DefaultAnswer(PromptButtons buttons, int default_button) {
  switch (buttons) {
    case PromptButtons::kOk:
      return PromptAnswer::kOk;
    case PromptButtons::kOkCancel:
      return default_button == 1 ? PromptAnswer::kCancel : PromptAnswer::kOk;
    case PromptButtons::kYesNo:
      return default_button == 1 ? PromptAnswer::kNo : PromptAnswer::kYes;
    case PromptButtons::kYesNoCancel:
      if (default_button == 1) return PromptAnswer::kNo;
      if (default_button == 2) return PromptAnswer::kCancel;
      return PromptAnswer::kYes;
  }
  return PromptAnswer::kOk;
}

PromptAnswer ShowPrompt(std::string_view text, PromptButtons buttons, PromptIcon icon,
                        int default_button) {
  Prompts* prompts = installed_prompts != nullptr ? installed_prompts : &DefaultPrompts();
  return prompts->Show(text, buttons, icon, default_button);
}

Prompts* InstallPrompts(Prompts* prompts) {
  Prompts* previous = installed_prompts;
  installed_prompts = prompts;
  return previous;
}

// Each instance restores the one it replaced, so nested instances must be destroyed in reverse
// order of construction.
ScriptedPrompts::ScriptedPrompts() : previous_(InstallPrompts(this)) {}

ScriptedPrompts::~ScriptedPrompts() { InstallPrompts(previous_); }

std::vector<std::string> ScriptedPrompts::texts() const {
  std::vector<std::string> texts;
  texts.reserve(shown_.size());
  for (const Shown& shown : shown_) texts.push_back(shown.text);
  return texts;
}

PromptAnswer ScriptedPrompts::Show(std::string_view text, PromptButtons buttons,
                                   PromptIcon icon, int default_button) {
  // Each prompt is recorded before an answer is chosen, even when the queue is empty.
  shown_.push_back(Shown{std::string(text), buttons, icon});
  if (answers_.empty()) return DefaultAnswer(buttons, default_button);
  const PromptAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

}  // namespace platform
