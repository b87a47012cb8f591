// Include in a test file whose tests need widgets: one QApplication for the whole test
// program, created before the first test and destroyed after the last. Without
// QT_QPA_PLATFORM in the environment the offscreen platform is chosen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <vector>

namespace testing_support {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char program_name_[16] = "configure_test";
  char* argv_[2] = {program_name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

inline ::testing::Environment* const qt_application_environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Expects that Tab moves the focus from each named child of `window` to the next name.
inline void ExpectTabOrder(QWidget* window, const std::vector<const char*>& names) {
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto* from = window->findChild<QWidget*>(names[i]);
    ASSERT_NE(from, nullptr) << names[i];
    from->setFocus(Qt::TabFocusReason);
    QTest::keyClick(from, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), names[i + 1]) << names[i];
  }
}

}  // namespace testing_support
