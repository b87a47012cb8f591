// The Show/Hide button of a masked text field: the field opens masked, the first press shows
// its text in clear, the next masks it again. The field stays editable throughout; its text is
// never touched.
//
// User-interface thread only.
#pragma once

#include "configure/data_exchange.h"

class ShowHideField {
 public:
  // For the field with control id `id`.
  explicit ShowHideField(int id) : id_(id) {}

  // Masks the field, as when its dialog opens.
  void Mask(ExchangeFields& fields);
  // One press of the button.
  void Toggle(ExchangeFields& fields);

  bool shown() const { return shown_; }

 private:
  int id_;
  bool shown_ = false;
};
