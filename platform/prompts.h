// Message boxes as an interface. The utility installs a Qt implementation, tests a scripted
// one; the default writes the text to standard error and answers with the default button.
// Texts pass through byte for byte (several end in blanks).
//
// Prompts are shown from the utility's one thread; installing an implementation is not
// synchronised.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class PromptIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class PromptAnswer { kOk, kCancel, kYes, kNo };

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows `text` and returns the button chosen. `default_button` is 0 for the first button
  // of the set, 1 for the second, 2 for the third.
  virtual PromptAnswer Show(std::string_view text, PromptButtons buttons, PromptIcon icon,
                            int default_button) = 0;
};

// The answer of the default button of a set.
PromptAnswer DefaultAnswer(PromptButtons buttons, int default_button);

// Shows a message box through the installed implementation.
PromptAnswer ShowPrompt(std::string_view text, PromptButtons buttons = PromptButtons::kOk,
                        PromptIcon icon = PromptIcon::kNone, int default_button = 0);

// Installs `prompts` (not owned; nullptr restores the default). Returns the previous one.
Prompts* InstallPrompts(Prompts* prompts);

// Test implementation: answers from a queue (the default button when it is empty) and
// records every prompt. Installs itself while it lives.
class ScriptedPrompts : public Prompts {
 public:
  struct Shown {
    std::string text;
    PromptButtons buttons;
    PromptIcon icon;
  };

  ScriptedPrompts();
  ~ScriptedPrompts() override;

  void Answer(PromptAnswer answer) { answers_.push_back(answer); }
  const std::vector<Shown>& shown() const { return shown_; }
  std::vector<std::string> texts() const;

  PromptAnswer Show(std::string_view text, PromptButtons buttons, PromptIcon icon,
                    int default_button) override;

 private:
  std::deque<PromptAnswer> answers_;
  std::vector<Shown> shown_;
  Prompts* previous_;
};

}  // namespace platform
