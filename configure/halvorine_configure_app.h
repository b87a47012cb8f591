// The configuration utility's application object: finds the home, owns the one configuration
// store of the process and runs the device list window modally. Every window edits the store
// that this object owns.
//
// User-interface thread only.
#pragma once

class CDacsConfig;

namespace platform {
class ServiceManager;
}

// The text shown when the home cannot be found.
inline constexpr char kNoHomeText[] = "Environment variable is not set";

class CHalvorineConfigureApp {
 public:
  CHalvorineConfigureApp() = default;
  // Deletes the store when one exists.
  ~CHalvorineConfigureApp();
  CHalvorineConfigureApp(const CHalvorineConfigureApp&) = delete;
  CHalvorineConfigureApp& operator=(const CHalvorineConfigureApp&) = delete;

  // The start-up, then the device list window run modally; needs a QApplication. Returns
  // false once the window has closed. Without a home shows kNoHomeText and ends the program
  // with exit code 0 (returns false at once when a test hook intercepts the end).
  bool InitInstance();

  // The store; null before InitInstance has created it.
  CDacsConfig* GetConfig() const { return m_config; }

  // The service manager that the window's restart uses (not owned); null: the system's.
  void SetServiceManagerForTesting(platform::ServiceManager* services) { services_ = services; }

 private:
  CDacsConfig* m_config = nullptr;
  platform::ServiceManager* services_ = nullptr;
};

// The application object of the process.
CHalvorineConfigureApp& TheApp();
