/*
 * Runs the utility's start-up: names the application, finds the home, creates the store for its
 * config folder, loads it and then runs the device list window modally until it closes.
 */
#include "configure/halvorine_configure_app.h"

#include <QCoreApplication>
#include <filesystem>
#include <string>
#include <system_error>

#include "configure/config_list_dlg.h"
#include "platform/program_exit.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/home_directory.h"

CHalvorineConfigureApp::~CHalvorineConfigureApp() { delete m_config; }

bool CHalvorineConfigureApp::InitInstance() {
  QCoreApplication::setOrganizationName("Quillfen Controls");
  QCoreApplication::setApplicationName("HalvorineConfigure");

  const std::string home = GetHomeDirectory();
  if (home.empty()) {
    platform::ShowPrompt(kNoHomeText);
    platform::EndProgram(0);
    return false;
  }
  const std::string folder = home + "/config";
  // Deleting first means a repeated call replaces the earlier store instead of leaking it.
  delete m_config;
  m_config = new CDacsConfig(folder);
  // A missing dacs.cfg is a first start, not a configuration that could not be read.
  std::error_code error;
  // The error_code overload does not throw; a failed check counts as no configuration, so no
  // warning is shown.
  const bool had_configuration = std::filesystem::exists(folder + "/dacs.cfg", error);
  const bool loaded = m_config->Load();

  auto* window = new CConfigListDlg(*m_config, services_);
  // A partly read list must not be saved unnoticed.
  if (!loaded && had_configuration) window->ReportUnreadableConfigurationOnOpen();
  window->exec();
  delete window;
  return false;
}

CHalvorineConfigureApp& TheApp() {
  // Built on the first call; its destructor deletes the store when the program ends.
  static CHalvorineConfigureApp application;
  return application;
}
