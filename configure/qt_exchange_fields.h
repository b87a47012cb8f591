// The Qt side of the data exchange: controls bound by control id. Line edits and plain-text
// edits exchange their text; a combo box its current text (an entry that is not in a
// non-editable list is not selected); a check box "1" when checked, else "0". Read-only
// means read-only for edits (a read-only line edit shows the window's colour behind its text)
// and disabled for combo and check boxes. A bound line edit holds one line of text: a pasted
// trailing line break is dropped, and a paste or drop with an inner CR, LF or NUL is refused
// (the edit keeps its text) with the field's one-line prompt, as taking shows it. Text set by
// the program keeps an inner line break, which taking then refuses; it shows its start. Used on the
// user-interface thread only; the widgets belong to their dialog.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "configure/data_exchange.h"

class QWidget;

class QtExchangeFields : public ExchangeFields {
 public:
  // Binds `control` (not owned) to `id`; a second bind of the same id replaces the first. A
  // line edit gets the one-line validator around the validator it had.
  void Bind(int id, QWidget* control);
  // The control bound to `id`, or nullptr.
  QWidget* Control(int id) const;

  std::string FieldText(int id) const override;
  void SetFieldText(int id, std::string_view text) override;
  void LimitFieldText(int id, int max_bytes) override;
  void SetFieldReadOnly(int id, bool read_only) override;
  void FocusField(int id) override;
  // Combo boxes only.
  void SetFieldChoices(int id, const std::vector<std::string>& choices) override;
  // Line edits only: password echo when masked.
  void SetFieldMasked(int id, bool masked) override;
  // Line edits only.
  void SetOneLinePrompt(int id, std::string_view prompt) override;

 private:
  std::map<int, QWidget*> controls_;
};
