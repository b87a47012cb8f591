// The exit road ends the whole process. Each death test builds its QApplication the way the
// program's main does, so nothing of a test harness outlives it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "configure/config_list_dlg.h"
#include "configure/halvorine_configure_app.h"
#include "platform/prompts.h"
#include "platform/service_manager_recorder.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"

namespace {

CConfigListDlg* OpenWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<CConfigListDlg*>(widget); window && window->isVisible()) {
      return window;
    }
  }
  return nullptr;
}

// Starts the utility on a saved configuration, presses `control` once the window is open and
// answers the questions with `answers`. Returns only when the process did not end.
void StartAndPress(const char* control, std::vector<platform::PromptAnswer> answers) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "HalvorineConfigure";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  testing_support::TempHome home;
  // The process ends without running destructors: remove the temporary machine at exit.
  static std::string root;
  root = home.root();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  CDacsConfig saved(home.config());
  saved.SetServerDescription("Pharmacy");
  if (!saved.Save(0) || !saved.StoreAdminPassword("Secret-42")) std::_Exit(7);
  platform::ScriptedPrompts prompts;
  for (platform::PromptAnswer answer : answers) prompts.Answer(answer);
  platform::ServiceManagerRecorder services;
  CHalvorineConfigureApp app;
  app.SetServiceManagerForTesting(&services);
  QTimer::singleShot(0, [control] {
    CConfigListDlg* window = nullptr;
    if (!QTest::qWaitFor([&] { return (window = OpenWindow()) != nullptr; })) std::_Exit(6);
    if (std::string(control) == "descriptionThenExit") {
      QTest::keyClicks(window->findChild<QWidget*>("serverDescriptionEdit"), "!");
      window->findChild<QAction*>("exitAction")->trigger();
    } else {
      QTest::mouseClick(window->findChild<QWidget*>(control), Qt::LeftButton);
    }
  });
  app.InitInstance();
}

TEST(ConfigureExitDeathTest, CloseRestartButtonWithoutRestartEndsWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartAndPress("closeRestartButton", {platform::PromptAnswer::kNo});
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConfigureExitDeathTest, RestartEndsWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The recording manager shows the service stopped, so the restart starts it at once.
        StartAndPress("closeRestartButton", {platform::PromptAnswer::kYes});
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConfigureExitDeathTest, NoToSavingEndsWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartAndPress("descriptionThenExit", {platform::PromptAnswer::kNo});
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
