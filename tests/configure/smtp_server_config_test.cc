/*
 * Drives the Qt dialog CSmtpServerConfig and, through its test button, CTestEmailDialog, by
 * finding child widgets by object name and clicking them with QTest. Because exec() blocks in a
 * modal loop, each test queues its actions with WhenModal before calling exec, and the queued
 * lambda ends the dialog with Cancel, OK or close. Tests that send mail use a local SmtpTestServer
 * and a FakeClock, then check the store, the config file, CSmtpSettings and the captured prompts.
 * The last test saves screenshots of both windows into the build folder.
 */
#include "configure/smtp_server_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "configure/test_email_dialog.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/smtp_settings.h"
#include "tests/configure/qt_test_application.h"
#include "tests/fixtures/smtp_test_server.h"
#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs `act` once the modal window named `name` is up; fails the test after 20 s without it.
void WhenModal(const QString& name, std::function<void(QWidget*)> act) {
  // The timer has no parent and polls every 10 ms; deleteLater frees it on both outcomes. The
  // deadline is shared so the lambda, which is copied into the connection, reads a single
  // deadline.
  auto* timer = new QTimer;
  auto deadline = std::make_shared<QDeadlineTimer>(20000);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, name, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Name and visibility are both checked so that another modal window, such as a nested test
    // dialog or a window still opening, does not trigger the wrong action.
    if (modal != nullptr && modal->objectName() == name && modal->isVisible()) {
      // Stopped before act, because act may open a nested modal loop in which this timer would
      // otherwise fire again and repeat the action.
      timer->stop();
      timer->deleteLater();
      act(modal);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal window " << name.toStdString();
      // Closing whatever modal is up lets exec return, so a missing window fails the test instead
      // of hanging it.
      if (modal != nullptr) modal->close();
    }
  });
  timer->start(10);
}

// A missing child is reported by name as a non-fatal failure, and null is returned.
template <typename T>
T* Find(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

class SmtpServerConfigTest : public ::testing::Test {
 protected:
  // SSL is stored off here, so the dialog opens with the SSL box clear and Login checked.
  SmtpServerConfigTest() : config_(home_.config()) {
    config_.SetSMTPSettings("mail.example.com", "mailer", "s3cret", "alarm@example.com", false,
                            587);
    config_.SetMonitorServerAlarmTCPPort(8080);
    config_.SetSMTPLastGoodTest("05-04 2021");
  }

  QLineEdit* Edit(QWidget* window, const char* name) { return Find<QLineEdit>(window, name); }
  // Goes through QAbstractButton so the same helper clicks check boxes and push buttons.
  void Click(QWidget* window, const char* name) {
    QTest::mouseClick(Find<QAbstractButton>(window, name), Qt::LeftButton);
  }

  testing_support::TempHome home_;
  CDacsConfig config_;
  platform::ScriptedPrompts prompts_;
};

TEST_F(SmtpServerConfigTest, LoginAndShowHideDriveTheLoginFields) {
  CSmtpServerConfig dlg(config_);
  EXPECT_EQ(dlg.windowTitle(), QString("Configure Email & Text Alarm Notifications"));
  WhenModal("smtpServerConfig", [&](QWidget* w) {
    QLineEdit* user = Edit(w, "userNameEdit");
    QLineEdit* password = Edit(w, "passwordEdit");
    EXPECT_TRUE(Find<QCheckBox>(w, "loginCheck")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(w, "sslCheck")->isChecked());
    EXPECT_FALSE(user->isReadOnly());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), QString("s3cret"));
    EXPECT_TRUE(Edit(w, "lastGoodTestEdit")->isReadOnly());
    EXPECT_EQ(Edit(w, "lastGoodTestEdit")->text(), QString("05-04 2021"));

    // Clearing Login makes both login fields read-only; Show/Hide then shows the password and
    // makes it editable while the user name stays read-only.
    Click(w, "loginCheck");
    EXPECT_TRUE(user->isReadOnly());
    EXPECT_TRUE(password->isReadOnly());
    Click(w, "showHideButton");
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(password->isReadOnly());
    EXPECT_TRUE(user->isReadOnly());
    Click(w, "showHideButton");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    Click(w, "cancelButton");
  });
  // Cancel rejects and leaves the stored user name untouched.
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  EXPECT_EQ(config_.GetSMTPUsername(), "mailer");
}

TEST_F(SmtpServerConfigTest, AStoreWithoutUserNameOpensWithLoginClearAndReadOnlyFields) {
  config_.SetSMTPSettings("mail.example.com", "", "", "alarm@example.com", true, 25);
  CSmtpServerConfig dlg(config_);
  WhenModal("smtpServerConfig", [&](QWidget* w) {
    EXPECT_FALSE(Find<QCheckBox>(w, "loginCheck")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(w, "sslCheck")->isChecked());
    EXPECT_TRUE(Edit(w, "userNameEdit")->isReadOnly());
    EXPECT_TRUE(Edit(w, "passwordEdit")->isReadOnly());
    // They look read-only too: the window's colour behind their text, until Login is checked.
    for (const char* name : {"userNameEdit", "passwordEdit"}) {
      EXPECT_EQ(Edit(w, name)->palette().color(QPalette::Base),
                Edit(w, name)->palette().color(QPalette::Window))
          << name;
    }
    Click(w, "loginCheck");
    EXPECT_NE(Edit(w, "userNameEdit")->palette().color(QPalette::Base),
              Edit(w, "userNameEdit")->palette().color(QPalette::Window));
    // Labels keep clear of the fields they name.
    for (const auto& [text, field] : {std::pair{"From Email Address:", "fromEdit"},
                                      {"Username:", "userNameEdit"},
                                      {"Password:", "passwordEdit"}}) {
      QLabel* label = nullptr;
      // The last label with the matching text wins.
      for (QLabel* candidate : w->findChildren<QLabel*>()) {
        if (candidate->text() == text) label = candidate;
      }
      ASSERT_NE(label, nullptr) << text;
      // The label's left edge plus its preferred width plus a 4-pixel gap must not reach the
      // field's left edge.
      EXPECT_LE(label->x() + label->sizeHint().width() + 4, Edit(w, field)->x()) << text;
    }
    w->close();
  });
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

// A port that is no number, or a mail port that no TCP connection can use, keeps the dialog
// open with its prompt; Cancel then leaves the store as it was.
TEST_F(SmtpServerConfigTest, OkWithABadPortStaysOpenWithItsPromptAndCancelLeavesTheStore) {
  const struct {
    const char* port;
    const char* prompt;
  } cases[] = {
      {"25x", "Enter an integer."},
      {"0", "Invalid data:Port"},
      {"65536", "Invalid data:Port"},
      {"99999", "Invalid data:Port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    platform::ScriptedPrompts prompts;
    CSmtpServerConfig dlg(config_);
    bool open_after_ok = false;
    WhenModal("smtpServerConfig", [&](QWidget* w) {
      Edit(w, "serverEdit")->setText("other.example.com");
      Edit(w, "mailPortEdit")->setText(c.port);
      // OK with a bad port shows its prompt and leaves the window visible; that is recorded before
      // Cancel closes it.
      Click(w, "okButton");
      open_after_ok = w->isVisible();
      Click(w, "cancelButton");
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_TRUE(open_after_ok);
    EXPECT_THAT(prompts.texts(), ElementsAre(c.prompt));
    EXPECT_EQ(config_.GetSMTPServer(), "mail.example.com");
    EXPECT_EQ(config_.GetSMTPTCPMailPort(), 587);
  }
}

// The template's message is the only prompt. OK then accepts and stores the template constants,
// SSL off, port 587 and the key typed into the password field.
TEST_F(SmtpServerConfigTest, SendgridThenOkStoresTheTemplateWithTheTypedKey) {
  CSmtpServerConfig dlg(config_);
  WhenModal("smtpServerConfig", [&](QWidget* w) {
    Click(w, "sendgridButton");
    EXPECT_EQ(prompts_.texts().size(), 1u);
    EXPECT_EQ(Edit(w, "userNameEdit")->text(), QString("apikey"));
    Edit(w, "passwordEdit")->setText("SG.key");
    Click(w, "okButton");
  });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(config_.GetSMTPServer(), SmtpServerConfigLogic::kSendgridServer);
  EXPECT_EQ(config_.GetSMTPFromEmail(), SmtpServerConfigLogic::kSendgridFrom);
  EXPECT_EQ(config_.GetSMTPUsername(), "apikey");
  EXPECT_EQ(config_.GetSMTPPassword(), "SG.key");
  EXPECT_FALSE(config_.IsSMTPUseSSL());
  EXPECT_EQ(config_.GetSMTPTCPMailPort(), 587);
}

TEST_F(SmtpServerConfigTest, AGoodTestShowsItsDateOnReturnAndHasSavedIt) {
  platform::LocalTime noon;
  noon.year = 2022;
  noon.month = 6;
  noon.day = 7;
  noon.hour = 12;
  // The fixed clock decides the date that a good test stores and shows.
  platform::FakeClock clock(platform::FromLocalTime(noon));
  platform::ScopedClockForTesting use_clock(clock);
  testing_support::SmtpTestServer::Options options;
  options.auth = true;
  options.user = "mailer";
  options.password = "s3cret";
  // The server requires login with the same user and password as the store, so delivery proves the
  // credentials were passed.
  testing_support::SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);

  CSmtpServerConfig dlg(config_);
  QString shown_date;
  WhenModal("smtpServerConfig", [&](QWidget* w) {
    Edit(w, "serverEdit")->setText("127.0.0.1");
    Edit(w, "mailPortEdit")->setText(QString::number(server.port()));
    Click(w, "loginCheck");  // the test still logs in with the fields as they stand
    // Queued before the test button is clicked, because that click opens this nested modal and
    // does not return until it closes.
    WhenModal("testEmailDialog", [&](QWidget* test) {
      EXPECT_EQ(test->windowTitle(), QString("Halvorine Server-side Email Test"));
      EXPECT_EQ(Edit(test, "toEdit")->text(), QString());
      QTest::keyClicks(Edit(test, "toEdit"), "ops@example.com");
      Click(test, "sendButton");
      // The test window stays open after Send; only Close ends it.
      EXPECT_TRUE(test->isVisible());
      Click(test, "closeButton");
    });
    Click(w, "testButton");
    // Read after the test window has closed, when the dialog has refreshed the date field from the
    // store.
    shown_date = Edit(w, "lastGoodTestEdit")->text();
    Click(w, "cancelButton");
  });
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);

  EXPECT_THAT(
      prompts_.texts(),
      ElementsAre("Test email sent sucessfully. Please confirm that you have received it."));
  EXPECT_EQ(shown_date, QString("06-07 2022"));
  // The good test saved the new date to the file.
  EXPECT_EQ(platform::GetProfileString("DACSLIST", "SMTPLastGoodTest", "", 64,
                                       home_.config() + "/dacs.cfg"),
            "06-07 2022");
  // The test saved the store as it was; the typed server reached only the mail settings.
  EXPECT_EQ(
      platform::GetProfileString("DACSLIST", "SMTPServer", "", 64, home_.config() + "/dacs.cfg"),
      "mail.example.com");
  EXPECT_EQ(CSmtpSettings::Instance().GetServer(), "127.0.0.1");
  // Waits for delivery, since the server receives on its own.
  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].recipients, ElementsAre("ops@example.com"));
  EXPECT_EQ(messages[0].auth_user, "mailer");
}

// A failed test shows its failure message and keeps the old date; OK then stores the typed server
// in memory, and the file stays empty because neither OK nor a failed test saves.
TEST_F(SmtpServerConfigTest, AFailedTestShowsItsMessageAndKeepsTheDate) {
  int closed_port = 0;
  {
    // A server started and destroyed at once leaves a port on which nothing listens.
    testing_support::SmtpTestServer gone(testing_support::SmtpTestServer::Options{});
    closed_port = gone.port();
  }
  ASSERT_NE(closed_port, 0);
  CSmtpServerConfig dlg(config_);
  QString shown_date;
  WhenModal("smtpServerConfig", [&](QWidget* w) {
    Edit(w, "serverEdit")->setText("127.0.0.1");
    Edit(w, "mailPortEdit")->setText(QString::number(closed_port));
    WhenModal("testEmailDialog", [&](QWidget* test) {
      Edit(test, "toEdit")->setText("ops@example.com");
      Click(test, "sendButton");
      // Closing the window directly ends the nested loop just as the Close button would.
      test->close();
    });
    Click(w, "testButton");
    shown_date = Edit(w, "lastGoodTestEdit")->text();
    Click(w, "okButton");
  });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_THAT(prompts_.texts(),
              ElementsAre("Failed to send test email. Check your email settings and send address "
                          "and check that outbound mail is not blocked from this computer."));
  EXPECT_EQ(shown_date, QString("05-04 2021"));
  EXPECT_EQ(config_.GetSMTPLastGoodTest(), "05-04 2021");
  EXPECT_EQ(config_.GetSMTPServer(), "127.0.0.1");
  EXPECT_EQ(testing_support::ReadTextFile(home_.config() + "/dacs.cfg"), "");
}

// The settings dialog is opened with OnInitDialog and show instead of exec, then grabbed once it
// is exposed; the test dialog is grabbed inside its modal loop.
TEST_F(SmtpServerConfigTest, WritesScreenshotsIntoTheBuildFolder) {
  const QString folder = QString(HALVORINE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(folder);
  CSmtpServerConfig settings(config_);
  settings.OnInitDialog();
  settings.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
  EXPECT_TRUE(settings.grab().save(folder + "/email_settings.png"));
  settings.hide();

  CTestEmailDialog test(config_);
  WhenModal("testEmailDialog", [&](QWidget* w) {
    EXPECT_TRUE(w->grab().save(folder + "/test_email.png"));
    w->close();
  });
  test.exec();
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

}  // namespace
