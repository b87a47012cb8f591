/*
 * Runs the configuration utility's InitInstance against temporary homes, with a hook that records
 * exit codes, a recording service manager and scripted prompts. RunStartUp queues a zero-delay
 * timer before calling InitInstance, so the callback runs once InitInstance is in its event loop.
 * The callback waits for the device list window, inspects it and closes it, after which
 * InitInstance returns. Tests then check the messages, the exit codes, the table rows and what is
 * on disk.
 */
#include "configure/halvorine_configure_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "configure/config_list_dlg.h"
#include "platform/program_exit.h"
#include "platform/prompts.h"
#include "platform/service_manager_recorder.h"
#include "shared/dacs_config.h"
#include "tests/configure/qt_test_application.h"
#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixed host, port, intervals and limits; only the name and id vary. EXPECT_TRUE flags a refused
// entry.
CDacsEntry MakeEntry(const std::string& name, int id) {
  CDacsEntry entry;
  EXPECT_TRUE(entry.SetWithValidation(name, id, "10.3.0.1", 8088, 7200, 43200, 3600, 7200, 8, 2, 60,
                                      "Celsius", "Temperature", "T", 1, "", 0.0, "", "", ""));
  return entry;
}

// Writes a configuration as the utility saves it, with an administrator password.
void SaveConfiguration(const std::string& folder, const std::vector<std::string>& names) {
  // Ids start at 10 and go up by one per name, in the order given.
  CDacsConfig config(folder);
  int id = 10;
  for (const std::string& name : names) ASSERT_TRUE(config.AddEntry(MakeEntry(name, id++)));
  config.SetServerDescription("Pharmacy");
  ASSERT_TRUE(config.Save(0));
  ASSERT_TRUE(config.StoreAdminPassword("Secret-42"));
}

// Returns the first visible list window among the top-level widgets, or nullptr when none is open.
CConfigListDlg* OpenWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<CConfigListDlg*>(widget); window && window->isVisible()) {
      return window;
    }
  }
  return nullptr;
}

class HalvorineConfigureAppTest : public ::testing::Test {
 protected:
  HalvorineConfigureAppTest() {
    // The hook records exit codes instead of ending the test process. The destructor restores the
    // previous hook.
    previous_hook_ = platform::SetExitHookForTesting([this](int code) { exits_.push_back(code); });
    // The app gets the recorder, so start-up never reaches a real service manager.
    app_.SetServiceManagerForTesting(&services_);
  }
  ~HalvorineConfigureAppTest() override { platform::SetExitHookForTesting(previous_hook_); }

  // Runs the start-up; `inspect` runs once the window is open, then the window is closed as
  // with its close box.
  bool RunStartUp(std::function<void(CConfigListDlg&)> inspect) {
    bool inspected = false;
    // A zero delay still runs only after control returns to the event loop, so the callback fires
    // inside InitInstance. Capturing locals by reference holds because InitInstance returns before
    // they go.
    QTimer::singleShot(0, [&] {
      CConfigListDlg* window = nullptr;
      EXPECT_TRUE(QTest::qWaitFor([&] { return (window = OpenWindow()) != nullptr; }));
      // If no window appears, `inspected` stays false and the check after InitInstance fails.
      if (window == nullptr) return;
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
      inspect(*window);
      inspected = true;
      // Closing the window ends the event loop that InitInstance is running, so it returns.
      window->close();
    });
    const bool result = app_.InitInstance();
    EXPECT_TRUE(inspected);
    return result;
  }

  // Reads the names from column 1 of the table named "deviceList", one per row in table order.
  std::vector<std::string> Rows(CConfigListDlg& window) {
    auto* list = window.findChild<QTableWidget*>("deviceList");
    std::vector<std::string> names;
    for (int row = 0; row < list->rowCount(); ++row) {
      names.push_back(list->item(row, 1)->text().toStdString());
    }
    return names;
  }

  platform::ScriptedPrompts prompts_;
  platform::ServiceManagerRecorder services_;
  CHalvorineConfigureApp app_;
  std::vector<int> exits_;
  std::function<void(int)> previous_hook_;
};

TEST_F(HalvorineConfigureAppTest, MissingHomeSaysSoAndEndsWithCodeZeroBeforeAnyWindow) {
  testing_support::TempHome::Options options;
  // Without the registry entry the home is not found, so start-up stops before loading anything.
  options.write_registry = false;
  testing_support::TempHome home(options);
  EXPECT_FALSE(app_.InitInstance());
  EXPECT_THAT(prompts_.texts(), ElementsAre("Environment variable is not set"));
  // The exit goes through the hook with code 0, which this fixture records instead of ending the
  // process.
  EXPECT_THAT(exits_, ElementsAre(0));
  EXPECT_EQ(app_.GetConfig(), nullptr);
  EXPECT_EQ(OpenWindow(), nullptr);
}

TEST_F(HalvorineConfigureAppTest, ShowsTheDevicesOfTheSavedConfiguration) {
  testing_support::TempHome home;
  SaveConfiguration(home.config(), {"walk-in", "Freezer"});
  const bool result = RunStartUp([&](CConfigListDlg& window) {
    EXPECT_THAT(Rows(window), ElementsAre("walk-in", "Freezer"));
    EXPECT_EQ(window.windowTitle(), QString("Halvorine Server Configuration Utility"));
    // Saves a picture of the opened window to the build folder.
    window.grab().save(QString(HALVORINE_BINARY_DIR) + "/configure_app_start.png");
  });
  // InitInstance returns false even after a normal start and close.
  EXPECT_FALSE(result);
  EXPECT_THAT(prompts_.texts(), IsEmpty());
  // Closing the window ends without questions and without the exit road.
  EXPECT_THAT(exits_, IsEmpty());
  ASSERT_NE(app_.GetConfig(), nullptr);
  EXPECT_EQ(app_.GetConfig()->GetCount(), 2);
}

// Without a config folder, start-up shows a message and writes access.cfg with a default password
// that LoadAdminPassword can read back.
TEST_F(HalvorineConfigureAppTest, FirstStartWithoutConfigFolderWritesTheDefaultPassword) {
  testing_support::TempHome::Options options;
  options.create_config = false;
  testing_support::TempHome home(options);
  RunStartUp([&](CConfigListDlg& window) { EXPECT_THAT(Rows(window), IsEmpty()); });
  EXPECT_THAT(prompts_.texts(), ElementsAre("Initializing Password File"));
  EXPECT_TRUE(std::filesystem::exists(home.config() + "/access.cfg"));
  CDacsConfig written(home.config());
  written.LoadAdminPassword();
  EXPECT_TRUE(written.MatchesAdminPassword("pinecastle"));
}

TEST_F(HalvorineConfigureAppTest, UnreadableConfigurationIsReportedOnceAfterTheWindowOpens) {
  testing_support::TempHome home;
  SaveConfiguration(home.config(), {"walk-in", "Freezer", "lab"});
  // A device file holding only a section and an id cannot be read, so it is left out of the rows
  // and named in the message.
  testing_support::WriteTextFile(home.config() + "/2.cfg", "[DACS]\r\nid=2\r\n");
  RunStartUp([&](CConfigListDlg& window) {
    // The message comes only after the window opens, so the test waits for it inside the callback.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompts_.texts().empty(); }));
    EXPECT_THAT(Rows(window), ElementsAre("walk-in", "lab"));
  });
  EXPECT_THAT(prompts_.texts(),
              ElementsAre("Unable to read conifguration. These device files could not be read "
                          "and are kept as they are: 2.cfg."));
}

TEST_F(HalvorineConfigureAppTest, TheStoreOfTheStartUpIsTheOneTheWindowEdits) {
  testing_support::TempHome home;
  SaveConfiguration(home.config(), {"walk-in"});
  // Closing with the change unsaved asks first; No closes without saving.
  prompts_.Answer(platform::PromptAnswer::kNo);
  RunStartUp([&](CConfigListDlg& window) {
    // The window edits the app's own store by address, not a copy, so the clear shows in
    // GetConfig.
    EXPECT_EQ(&window.config(), app_.GetConfig());
    window.OnClearAllEntries();
  });
  EXPECT_THAT(prompts_.texts(), ElementsAre(kSaveBeforeExitText));
  EXPECT_EQ(app_.GetConfig()->GetCount(), 0);
  // Nothing is written at the end.
  CDacsConfig on_disk(home.config());
  // Answering No left the file on disk with its one device.
  EXPECT_TRUE(on_disk.Load());
  EXPECT_EQ(on_disk.GetCount(), 1);
}

}  // namespace
