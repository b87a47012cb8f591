// The one process-wide mail account with which the process sends mail. Whoever knows the
// settings calls Set; whoever sends mail reads them back through the getters. Memory only:
// no file, no checks (an empty server or a port of 0 are stored unchanged).
//
// The instance is created on first use and never destroyed (no teardown order to get wrong
// at exit). A mutex guards every member: Set and the getters are safe from any thread.
#pragma once

#include <mutex>
#include <string>

class CSmtpSettings {
 public:
  // The process's instance, created on the first call (thread-safe); never null.
  static CSmtpSettings& Instance();

  // Replaces all six values at once.
  void Set(std::string username, std::string password, std::string server, std::string from_email,
           bool use_ssl, int port);

  std::string GetUsername() const;
  std::string GetPassword() const;
  std::string GetServer() const;
  std::string GetFromEmail() const;
  // False before the first Set.
  bool GetUseSSL() const;
  // 25 before the first Set.
  int GetPort() const;

  CSmtpSettings(const CSmtpSettings&) = delete;
  CSmtpSettings& operator=(const CSmtpSettings&) = delete;

 private:
  CSmtpSettings() = default;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::string username_;
  std::string password_;
  std::string server_;
  std::string from_email_;
  bool use_ssl_ = false;
  int port_ = 25;
};
