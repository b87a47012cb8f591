// What the Describe Changes dialog does, apart from its widgets: the description field
// limited to 170 characters, and on OK the text handed to the store as the pending change
// reason. Cancel hands nothing over.
//
// Used on the user-interface thread only. Not copyable: the exchange list points at the
// members.
#pragma once

#include <string>

#include "configure/data_exchange.h"

class CDacsConfig;

class ExplainChangeLogic {
 public:
  enum Control : int { kOk = 1, kDescription = 1057, kCancel = 1012 };
  static constexpr int kMaxDescription = 170;

  // `config` is not owned and must outlive the logic.
  explicit ExplainChangeLogic(CDacsConfig& config);
  ExplainChangeLogic(const ExplainChangeLogic&) = delete;
  ExplainChangeLogic& operator=(const ExplainChangeLogic&) = delete;

  // Limits the description field; shows the (empty) description.
  void OnInitDialog(ExchangeFields& fields);
  // Takes the description and makes it the store's pending change reason. Always closes
  // with OK (returns true); an empty text, or one of blanks and line breaks only, is no reason
  // and keeps the day's reason at the next save.
  bool OnBnClickedOk(ExchangeFields& fields);

  const std::string& description() const { return description_; }

 private:
  CDacsConfig& config_;
  std::string description_;
  DataExchange exchange_;
};
