/*
 * Holds the process's one mail account in memory: Instance hands out a single object made on first
 * use, Set replaces all six values under one mutex, and each getter copies one value out under
 * that same mutex.
 */
#include "shared/smtp_settings.h"

#include <utility>

CSmtpSettings& CSmtpSettings::Instance() {
  // Never destroyed: threads still sending mail at exit keep a live object.
  static CSmtpSettings* const instance = new CSmtpSettings();
  return *instance;
}

void CSmtpSettings::Set(std::string username, std::string password, std::string server,
                        std::string from_email, bool use_ssl, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  username_ = std::move(username);
  password_ = std::move(password);
  server_ = std::move(server);
  from_email_ = std::move(from_email);
  use_ssl_ = use_ssl;
  port_ = port;
}

// Each getter locks on its own, so two getters called in turn can return values from two different
// Set calls.
std::string CSmtpSettings::GetUsername() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return username_;
}

std::string CSmtpSettings::GetPassword() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return password_;
}

std::string CSmtpSettings::GetServer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_;
}

std::string CSmtpSettings::GetFromEmail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return from_email_;
}

bool CSmtpSettings::GetUseSSL() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return use_ssl_;
}

int CSmtpSettings::GetPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}
