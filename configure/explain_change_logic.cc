/*
 * Binds the description field once, shows it and limits its length when the dialog opens, and on
 * OK takes the field's text and hands it to the store.
 */
#include "configure/explain_change_logic.h"

#include "shared/dacs_config.h"

ExplainChangeLogic::ExplainChangeLogic(CDacsConfig& config) : config_(config) {
  exchange_.BindMultiLineText(kDescription, &description_);
}

void ExplainChangeLogic::OnInitDialog(ExchangeFields& fields) {
  exchange_.Show(fields);
  fields.LimitFieldText(kDescription, kMaxDescription);
}

bool ExplainChangeLogic::OnBnClickedOk(ExchangeFields& fields) {
  exchange_.Take(fields);
  config_.SetChangeReason(description_);
  return true;
}
