/*
 * Tracks whether the field is shown and sets its mask through ExchangeFields, always leaving it
 * editable.
 */
#include "configure/show_hide_field.h"

void ShowHideField::Mask(ExchangeFields& fields) {
  shown_ = false;
  fields.SetFieldMasked(id_, true);
  fields.SetFieldReadOnly(id_, false);
}

void ShowHideField::Toggle(ExchangeFields& fields) {
  shown_ = !shown_;
  fields.SetFieldReadOnly(id_, true);
  fields.SetFieldMasked(id_, !shown_);
  fields.SetFieldReadOnly(id_, false);
}
