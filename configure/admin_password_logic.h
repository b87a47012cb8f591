// The administrator password: the check that guards the device commands, the messages of a
// failed check, and what the Set Administrator Password dialog does apart from its widgets.
// AdminPassword (the dialog) and the device list window call in here; tests drive it through
// MemoryExchangeFields and a store on a temporary configuration folder.
//
// User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "configure/data_exchange.h"
#include "configure/show_hide_field.h"

class CDacsConfig;

// The commands that need the administrator password, grouped by their message.
enum class GuardedCommand {
  kInsert,                    // Insert
  kDeviceCommand,             // Duplicate, Edit, double click, Remove, e-mail settings
  kSetAdministratorPassword,  // Set Administrator Password
};

// True when `typed` matches the password stored in access.cfg, read again for this check
// (exact bytes, case-sensitive, no trimming). Shows nothing.
bool CheckTypedAdminPassword(CDacsConfig& config, std::string_view typed);

// The message shown when the check fails for `command`; the texts that name the default
// password name the installation's initial password.
std::string AdminPasswordRefusal(GuardedCommand command);

class AdminPasswordLogic {
 public:
  enum Control : int {
    kOk = 1,
    kCancel = 2,
    kNewPassword = 1066,
    kConfirmPassword = 1067,
    kShowHideNew = 1011,
    kShowHideConfirm = 1012,
  };
  static constexpr int kMinimumLength = 8;

  AdminPasswordLogic();
  AdminPasswordLogic(const AdminPasswordLogic&) = delete;
  AdminPasswordLogic& operator=(const AdminPasswordLogic&) = delete;

  // Both fields masked and editable, their texts shown.
  void OnInitDialog(ExchangeFields& fields);
  // Show/Hide of field 1066 or 1067: the first press shows the text in clear.
  void OnShowHideNewPassword(ExchangeFields& fields);
  void OnShowHideConfirmPassword(ExchangeFields& fields);
  // OK: mismatch, then length, then the store. True when the dialog closes with OK (the new
  // password is stored); false leaves it open after its message.
  bool OnBnClickedOk(CDacsConfig& config, ExchangeFields& fields);

 private:
  std::string new_password_;
  std::string confirm_password_;
  ShowHideField new_show_hide_{kNewPassword};
  ShowHideField confirm_show_hide_{kConfirmPassword};
  DataExchange exchange_;
};
