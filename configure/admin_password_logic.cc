/*
 * Holds the administrator-password check, the refusal texts for guarded commands, and the Set
 * Administrator Password dialog's behaviour, expressed over ExchangeFields rather than widgets.
 * AdminPasswordLogic binds its two strings to the password fields once, at construction. Each
 * handler first takes the field texts into those strings and then acts; OK validates them and
 * stores through CDacsConfig.
 */
#include "configure/admin_password_logic.h"

#include "platform/prompts.h"
#include "shared/dacs_config.h"

// The stored password is loaded again on every call, so a password saved since the last check is
// the one compared.
bool CheckTypedAdminPassword(CDacsConfig& config, std::string_view typed) {
  config.LoadAdminPassword();
  return config.MatchesAdminPassword(typed);
}

// The set-password case leaves the switch and returns the text after it. The other two cases
// append a sentence that begins with two spaces.
std::string AdminPasswordRefusal(GuardedCommand command) {
  const std::string default_password =
      "  The default password is the word " + InitialAdminPassword() + " in lower case";
  switch (command) {
    case GuardedCommand::kInsert:
      return "The administrator password in the administrator password field is not correct. "
             "Please reenter (case sensitive) and try this function again." +
             default_password;
    case GuardedCommand::kDeviceCommand:
      return "The administrator password in the administrator password field is not correct. "
             "Please enter the password and try this function again." +
             default_password;
    case GuardedCommand::kSetAdministratorPassword:
      break;
  }
  return "Before you can save a new password, you must enter the correct current "
         "administrator password in the administrator password field  ";
}

AdminPasswordLogic::AdminPasswordLogic() {
  exchange_.BindText(kNewPassword, &new_password_, "New Administrator Password");
  exchange_.BindText(kConfirmPassword, &confirm_password_,
                     "New Administrator Password (confirmation)");
}

void AdminPasswordLogic::OnInitDialog(ExchangeFields& fields) {
  exchange_.Show(fields);
  new_show_hide_.Mask(fields);
  confirm_show_hide_.Mask(fields);
}

void AdminPasswordLogic::OnShowHideNewPassword(ExchangeFields& fields) {
  exchange_.Take(fields);
  new_show_hide_.Toggle(fields);
}

void AdminPasswordLogic::OnShowHideConfirmPassword(ExchangeFields& fields) {
  exchange_.Take(fields);
  confirm_show_hide_.Toggle(fields);
}

// Checks run in order: a new password of abc with a confirmation of abcd shows the mismatch
// message; abc in both shows the length message, since 3 < 8. Nothing is stored until both checks
// pass.
bool AdminPasswordLogic::OnBnClickedOk(CDacsConfig& config, ExchangeFields& fields) {
  if (!exchange_.Take(fields).ok) return false;
  if (new_password_ != confirm_password_) {
    platform::ShowPrompt("The two passwords do not match. Please reenter. ");
    return false;
  }
  // size() counts bytes, so a character encoded in several bytes counts more than once.
  if (new_password_.size() < kMinimumLength) {
    platform::ShowPrompt("The administrator password must be 8 characters or longer. ");
    return false;
  }
  if (!config.StoreAdminPassword(new_password_)) {
    platform::ShowPrompt("There was an error. The administrator password has not been saved. ");
    return false;
  }
  platform::ShowPrompt("The administrator password has been saved. ");
  platform::ShowPrompt(
      "Record this password in a secure location. You will need it whenver the Halvorine System "
      "configuration needs to be changed");
  return true;
}
