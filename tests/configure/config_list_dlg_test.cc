/*
 * Drives the device list window, its About box and the change-description dialog through real Qt
 * widgets, checking layout, menus, keyboard handling and what reaches the configuration store. The
 * fixture fills a CDacsConfig in a temporary home with three devices, a description and an admin
 * password. It then builds CConfigListDlg over that store with a ServiceManagerRecorder, swaps in
 * an editor factory that only records the entry it was handed, and initialises, shows and
 * activates the window. Tests act through QTest mouse and key events, find controls by object
 * name, and read back config_, dlg_.logic(), the texts recorded in prompts_ and the recorded
 * service calls.
 */
#include "configure/config_list_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>

#include "configure/about_dlg.h"
#include "configure/device_config_dlg.h"
#include "configure/device_type_list.h"
#include "configure/explain_change_dlg.h"
#include "platform/prompts.h"
#include "platform/service_manager_recorder.h"
#include "shared/dacs_config.h"
#include "tests/configure/qt_test_application.h"
#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;
using L = ConfigListLogic;

CDacsEntry MakeEntry(const std::string& name, int id, int port) {
  CDacsEntry entry;
  // EXPECT rather than ASSERT because ASSERT_* can only be used in functions returning void; a
  // rejected entry still fails the test here.
  EXPECT_TRUE(entry.SetWithValidation(name, id, "10.2.0." + std::to_string(id), port, 7200, 43200,
                                      3600, 7200, 8, 2, 60, "Celsius", "Temperature", "T", 1, "",
                                      0.0, "", "", "Probe A"));
  return entry;
}

// An editor that records what it was given and ends with Cancel.
class CancelEditor : public DeviceEditor {
 public:
  // The vector is owned by the fixture; the editor only appends to it, so the fixture must outlive
  // every editor the factory makes.
  explicit CancelEditor(std::vector<std::string>* loaded) : loaded_(loaded) {}
  // Records the pseudo name of each entry handed over, letting a test see which row the dialog
  // opened.
  void SetEntry(const CDacsEntry& entry) override { loaded_->push_back(entry.GetPseudoName()); }
  // Returning false is the Cancel path, so no edit is ever written back to the store.
  bool Run() override { return false; }
  CDacsEntry Entry() const override { return {}; }

 private:
  std::vector<std::string>* loaded_;
};

// Members are built in declaration order: home_ before config_, and config_ and services_ before
// dlg_, which takes both. They are destroyed in reverse, so the dialog goes before the store it
// refers to.
class ConfigListDlgTest : public ::testing::Test {
 protected:
  ConfigListDlgTest() {
    // Added out of id order (3, 1, 2) so the id sort seen in the list is the dialog's own, not the
    // insertion order.
    EXPECT_TRUE(config_.AddEntry(MakeEntry("walk-in", 3, 8088)));
    EXPECT_TRUE(config_.AddEntry(MakeEntry("Freezer", 1, 9000)));
    EXPECT_TRUE(config_.AddEntry(MakeEntry("lab", 2, 80)));
    config_.SetServerDescription("North building");
    EXPECT_TRUE(config_.StoreAdminPassword("Secret-42"));
    // The lambda captures this and takes &loaded_ only when called, which happens after the
    // constructor body has started and every member exists.
    dlg_.SetDeviceEditorFactoryForTesting(
        [this] { return std::make_unique<CancelEditor>(&loaded_); });
    dlg_.OnInitDialog();
    dlg_.show();
    dlg_.activateWindow();
    // Keyboard tests need the window active; otherwise key clicks and focus checks have no target.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg_));
  }

  QTableWidget* List() { return dlg_.findChild<QTableWidget*>("deviceList"); }
  QLineEdit* Edit(const char* name) { return dlg_.findChild<QLineEdit*>(name); }

  // Column 1 holds the device name, so the result gives the rows' order from top to bottom.
  std::vector<std::string> ShownNames() {
    std::vector<std::string> names;
    for (int row = 0; row < List()->rowCount(); ++row) {
      names.push_back(List()->item(row, 1)->text().toStdString());
    }
    return names;
  }

  void ClickHeader(int column) {
    QHeaderView* header = List()->horizontalHeader();
    // Clicks 5 pixels inside the section's left edge at mid-height; sectionViewportPosition
    // accounts for any sideways scroll of the header.
    const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }

  QPoint CellCenter(int row, int column) {
    // Uses the item's visual rectangle so the click lands on whatever row is shown there after
    // sorting.
    return List()->visualItemRect(List()->item(row, column)).center();
  }

  testing_support::TempHome home_;
  CDacsConfig config_{home_.config()};
  // Not passed to the dialog; tests read its texts() to count the messages shown while they run.
  platform::ScriptedPrompts prompts_;
  platform::ServiceManagerRecorder services_;
  CConfigListDlg dlg_{config_, &services_};
  std::vector<std::string> loaded_;
};

TEST_F(ConfigListDlgTest, ControlsMenusAndColumnsFollowTheTemplate) {
  // Lookups below assume every named child exists; the ASSERT_NE guards are only on actions and
  // the column count.
  EXPECT_EQ(dlg_.windowTitle(), QString("Halvorine Server Configuration Utility"));
  // Template order is the tab order.
  testing_support::ExpectTabOrder(
      &dlg_, {"deviceList", "insertButton", "removeButton", "editButton", "duplicateButton",
              "closeRestartButton", "serverDescriptionEdit", "configureEmailButton", "voiceKeyEdit",
              "adminPasswordEdit", "showHideButton", "showHideVoiceKeyButton"});
  const struct {
    const char* name;
    const char* text;
  } buttons[] = {{"insertButton", "Insert"},
                 {"removeButton", "Remove"},
                 {"editButton", "Edit"},
                 {"duplicateButton", "Duplicate"},
                 {"closeRestartButton", "Close/restart server"},
                 {"configureEmailButton", "Configure/Test Email/Text Alarm Notifications"},
                 {"showHideButton", "Show/Hide"},
                 {"showHideVoiceKeyButton", "Show/Hide"}};
  for (const auto& b : buttons) {
    // Streams the object name so a failing comparison says which button it was.
    EXPECT_EQ(dlg_.findChild<QPushButton*>(b.name)->text(), QString(b.text)) << b.name;
  }
  QStringList labels;
  for (QLabel* label : dlg_.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains("Halvorine Server Description:"));
  EXPECT_TRUE(labels.contains("Voice Alarm Notification Password"));
  EXPECT_TRUE(labels.contains("Administrator Password"));
  // A null pixmap would mean the banner image was not loaded.
  EXPECT_FALSE(dlg_.findChild<QLabel*>("banner")->pixmap().isNull());

  const struct {
    const char* title;
    int width;
  } columns[] = {{"Device ID", 65},
                 {"Device Name", 80},
                 {"IP", 70},
                 {"Port", 37},
                 {"MaxValue", 60},
                 {"MinValue", 60},
                 {"Stage 1 Value Alarm Interval", 150},
                 {"Stage 2 Value Alarm Interval", 150},
                 {"Stage 1 Comm Alarm Interval", 150},
                 {"Stage 2 Comm Alarm Interval", 150}};
  // Asserted first because the loop indexes ten header items and a missing one would be
  // dereferenced.
  ASSERT_EQ(List()->columnCount(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(List()->horizontalHeaderItem(i)->text(), QString(columns[i].title));
    // The template's widths are the least; a wider header text widens its column.
    EXPECT_GE(List()->columnWidth(i), columns[i].width) << i;
  }

  const struct {
    const char* name;
    const char* text;
  } items[] = {{"revertAction", "&Revert"},
               {"saveAction", "&Save"},
               {"clearAllAction", "Clear All Entries"},
               {"exitAction", "E&xit"},
               {"setAdminPasswordAction", "Set Administrator Password"},
               {"dataAcquisitionReportAction", "Data Acquistion Report"},
               {"alarmParameterReportAction", "Alarm Parameter Report"},
               {"dataDetailReportAction", "Data Detail Report"},
               {"changeHistoryReportAction", "Change History Report"},
               {"aboutAction", "&About Halvorine Server Configuration Utility"}};
  for (const auto& item : items) {
    QAction* action = dlg_.findChild<QAction*>(item.name);
    // Asserted so a missing action stops the test instead of dereferencing null.
    ASSERT_NE(action, nullptr) << item.name;
    EXPECT_EQ(action->text(), QString(item.text));
  }
  // The menu bar in order: separators as "-", a submenu's items after its title, indented.
  QStringList menus;
  // Held in a std::function because a lambda cannot name itself; capturing by reference lets it
  // call walk for nested submenus, adding two spaces of indent per level.
  std::function<void(const QList<QAction*>&, const QString&)> walk =
      [&](const QList<QAction*>& actions, const QString& indent) {
        for (QAction* action : actions) {
          // Separators carry no text, so they are written as "-" to keep their position visible in
          // the list.
          menus << indent + (action->isSeparator() ? QString("-") : action->text());
          if (action->menu() != nullptr) walk(action->menu()->actions(), indent + "  ");
        }
      };
  walk(dlg_.findChild<QMenuBar*>("menuBar")->actions(), "");
  EXPECT_EQ(menus, QStringList({
                       "&File",
                       "  &Revert",
                       "  &Save",
                       "  -",
                       "  Clear All Entries",
                       "  -",
                       "  E&xit",
                       "&Access",
                       "  Set Administrator Password",
                       "&Printed Reports",
                       "  Configuration Reports",
                       "    Data Acquistion Report",
                       "    Alarm Parameter Report",
                       "    Data Detail Report",
                       "  Change History Report",
                       "&Help",
                       "  &About Halvorine Server Configuration Utility",
                   }));
}

// Each header reads whole in the header's own font, so the value and the comm intervals can be
// told apart; the list scrolls sideways to the columns beyond its width.
TEST_F(ConfigListDlgTest, EveryHeaderTextFitsItsColumnAndTheListScrollsSideways) {
  QHeaderView* header = List()->horizontalHeader();
  // Measured with the header's own font, which may differ from the cells' font.
  const QFontMetrics metrics = header->fontMetrics();
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  int total = 0;
  for (int column = 0; column < List()->columnCount(); ++column) {
    const QString title = List()->horizontalHeaderItem(column)->text();
    // Text advance plus the style's header margin on both sides is the least width at which the
    // title is not elided.
    EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(title) + 2 * margin)
        << title.toStdString();
    total += header->sectionSize(column);
  }
  // Asserted so the scroll checks below are meaningful: the columns together must be wider than
  // the viewport.
  ASSERT_GT(total, List()->viewport()->width());
  QScrollBar* sideways = List()->horizontalScrollBar();
  EXPECT_TRUE(sideways->isVisible());
  // Scrolled to the far end; the last column's right edge must then fall inside the viewport,
  // proving it can be reached.
  sideways->setValue(sideways->maximum());
  const int last = List()->columnCount() - 1;
  EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last),
            List()->viewport()->width());
}

// The window keeps its size: nothing can stretch it into an empty frame around its controls.
TEST_F(ConfigListDlgTest, WindowHasAFixedSizeAndNoMaximizeButton) {
  EXPECT_FALSE(dlg_.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(dlg_.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  const QSize size = dlg_.size();
  // Equal minimum and maximum size fix the window, so the resize below has no effect.
  EXPECT_EQ(dlg_.minimumSize(), size);
  EXPECT_EQ(dlg_.maximumSize(), size);
  dlg_.resize(size.width() + 300, size.height() + 200);
  EXPECT_EQ(dlg_.size(), size);
  // The client area and the menu bar fill the window.
  QWidget* client = dlg_.findChild<QWidget*>("clientArea");
  ASSERT_NE(client, nullptr);
  // Compared with the dialog's own rect so the client area has no gap below it.
  EXPECT_EQ(client->geometry().bottom(), dlg_.rect().bottom());
  EXPECT_EQ(client->width(), dlg_.width());
}

TEST_F(ConfigListDlgTest, ShowsTheStoreSortedByIdAndSortsOnHeaderClicks) {
  // Ids 1, 2, 3 give Freezer, lab, walk-in. The first row's interval texts match 7200 and 43200
  // seconds written as hours, minutes and seconds.
  EXPECT_THAT(ShownNames(), ElementsAre("Freezer", "lab", "walk-in"));
  EXPECT_EQ(List()->item(0, 6)->text(), QString("2:00:00"));
  EXPECT_EQ(List()->item(0, 7)->text(), QString("12:00:00"));
  EXPECT_EQ(Edit("serverDescriptionEdit")->text(), QString("North building"));
  // Column 3 is Port: 80 (lab), 8088 (walk-in), 9000 (Freezer).
  ClickHeader(3);
  EXPECT_THAT(ShownNames(), ElementsAre("lab", "walk-in", "Freezer"));
  // Column 1 is the name. Clicking it twice leaves the same ascending order, so a repeated click
  // does not reverse the sort.
  ClickHeader(1);
  EXPECT_THAT(ShownNames(), ElementsAre("Freezer", "lab", "walk-in"));
  ClickHeader(1);
  EXPECT_THAT(ShownNames(), ElementsAre("Freezer", "lab", "walk-in"));
}

TEST_F(ConfigListDlgTest, EnterCyclesTheFocusAndNeverClosesTheWindow) {
  Edit("adminPasswordEdit")->setFocus();
  // Starting from the admin password, Return moves focus to the voice key, then the description,
  // then back to the admin password.
  const char* expected[] = {"voiceKeyEdit", "serverDescriptionEdit", "adminPasswordEdit"};
  for (const char* name : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
  }
  List()->setFocus();
  // Return in the list neither moves focus, closes the window nor shows a message.
  QTest::keyClick(List(), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), List());
  EXPECT_TRUE(dlg_.isVisible());
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ConfigListDlgTest, DoubleClickEditsTheClickedRowAfterThePasswordIsTyped) {
  // Row 1 is lab in the id order; with no password typed the double-click only prompts and moves
  // focus to the password field.
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
  EXPECT_EQ(prompts_.texts().size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), Edit("adminPasswordEdit"));
  // Once the stored admin password is typed, the next double-click opens the editor without
  // another prompt.
  QTest::keyClicks(Edit("adminPasswordEdit"), "Secret-42");
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, CellCenter(2, 1));
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, CellCenter(2, 1));
  // Row 2 in the id order is walk-in; the CancelEditor recorded it as the only entry loaded.
  EXPECT_THAT(loaded_, ElementsAre("walk-in"));
  EXPECT_EQ(prompts_.texts().size(), 1u);
}

TEST_F(ConfigListDlgTest, TypingAndShowHideWorkOnTheWidgets) {
  // Moves the cursor to the end without selecting, so the typed text is appended.
  Edit("serverDescriptionEdit")->end(false);
  QTest::keyClicks(Edit("serverDescriptionEdit"), " 2");
  // Each keystroke goes straight into the store and clears the saved flag.
  EXPECT_EQ(config_.GetServerDescription(), "North building 2");
  EXPECT_FALSE(dlg_.logic().saved());
  EXPECT_EQ(Edit("voiceKeyEdit")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Edit("adminPasswordEdit")->echoMode(), QLineEdit::Password);
  // The first press shows the password in clear, the second masks it again.
  QTest::mouseClick(dlg_.findChild<QPushButton*>("showHideButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("adminPasswordEdit")->echoMode(), QLineEdit::Normal);
  QTest::mouseClick(dlg_.findChild<QPushButton*>("showHideButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("adminPasswordEdit")->echoMode(), QLineEdit::Password);
}

// The voice-call key has a Show/Hide of its own beside it, built like the administrator
// password's: masked at first, shown in clear on the first press, masked again on the second.
TEST_F(ConfigListDlgTest, TheVoiceKeyHasItsOwnShowHideBesideIt) {
  config_.SetCallKey("VK-0042-alpha");
  // Refills the controls so the key just set in the store appears in the field.
  dlg_.logic().FillDeviceList();
  QLineEdit* key = Edit("voiceKeyEdit");
  QLineEdit* password = Edit("adminPasswordEdit");
  auto* show_key = dlg_.findChild<QPushButton*>("showHideVoiceKeyButton");
  ASSERT_NE(show_key, nullptr);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  QTest::mouseClick(show_key, Qt::LeftButton);
  EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
  EXPECT_FALSE(key->isReadOnly());
  EXPECT_EQ(key->displayText(), QString("VK-0042-alpha"));
  // The voice key's button leaves the admin password's echo mode alone.
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  QTest::mouseClick(show_key, Qt::LeftButton);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  // Masked display text differs from the stored key, while the store keeps the key unchanged.
  EXPECT_NE(key->displayText(), QString("VK-0042-alpha"));
  QTest::mouseClick(dlg_.findChild<QPushButton*>("showHideButton"), Qt::LeftButton);
  // The admin password's button likewise leaves the voice key masked.
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(config_.GetCallKey(), "VK-0042-alpha");
  EXPECT_TRUE(prompts_.texts().empty());

  // Beside its field as the password's is beside its own: same column, level with the field.
  auto* show_password = dlg_.findChild<QPushButton*>("showHideButton");
  EXPECT_EQ(show_key->x(), show_password->x());
  EXPECT_EQ(show_key->size(), show_password->size());
  EXPECT_GT(show_key->x(), key->geometry().right());
  // Top no lower and bottom no higher than the field's means the button spans the field's full
  // height.
  EXPECT_LE(show_key->y(), key->y());
  EXPECT_GE(show_key->geometry().bottom(), key->geometry().bottom());
  // Nothing in the window covers anything else, and everything is inside it.
  QWidget* client = dlg_.findChild<QWidget*>("clientArea");
  QList<QWidget*> controls;
  // Only direct, visible children of the client area are compared, so nested widgets are not
  // checked against their own parents.
  for (QObject* child : client->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget != nullptr && widget->isVisible()) controls << widget;
  }
  for (int i = 0; i < controls.size(); ++i) {
    EXPECT_TRUE(client->rect().contains(controls[i]->geometry()))
        << controls[i]->objectName().toStdString();
    for (int j = i + 1; j < controls.size(); ++j) {
      // Checks each unordered pair once; names of both widgets are streamed to show which pair
      // overlap.
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " "
          << controls[j]->objectName().toStdString();
    }
  }
}

TEST_F(ConfigListDlgTest, APastedDescriptionOrKeyKeepsToOneLine) {
  QLineEdit* description = Edit("serverDescriptionEdit");
  description->selectAll();
  // A trailing CR LF is dropped on paste, leaving one line in the store.
  QGuiApplication::clipboard()->setText("South building\r\n");
  description->paste();
  EXPECT_EQ(config_.GetServerDescription(), "South building");
  QGuiApplication::clipboard()->setText("KEY-1\n");
  Edit("voiceKeyEdit")->paste();
  EXPECT_EQ(config_.GetCallKey(), "KEY-1");
  // Events are processed first, so any message the paste led to has been shown before the prompt
  // list is checked.
  QCoreApplication::processEvents();
  EXPECT_THAT(prompts_.texts(), ::testing::IsEmpty());

  // An inner line break is refused with the message that typed input gets.
  QGuiApplication::clipboard()->setText("East\nWest");
  description->selectAll();
  description->paste();
  // A break inside the text rejects the whole paste; the field and the store keep the previous
  // description.
  EXPECT_EQ(description->text(), QString("South building"));
  EXPECT_EQ(config_.GetServerDescription(), "South building");
  QCoreApplication::processEvents();
  EXPECT_THAT(prompts_.texts(),
              ElementsAre("Enter one line of text for Halvorine Server Description."));
  // After the message, focus is back in the description field.
  EXPECT_EQ(QApplication::focusWidget(), description);
}

TEST_F(ConfigListDlgTest, ClearAllFromTheMenuEmptiesTheListAndMarksItUnsaved) {
  dlg_.findChild<QAction*>("clearAllAction")->trigger();
  // Clearing empties the table at once and leaves the store unsaved.
  EXPECT_EQ(List()->rowCount(), 0);
  EXPECT_FALSE(dlg_.logic().saved());
}

// Escape, the close box and Alt+F4 (a close event) ask the save question of Exit when
// something is unsaved; with nothing unsaved they close at once.
TEST_F(ConfigListDlgTest, ClosingWithUnsavedChangesAsksTheSaveQuestionFirst) {
  using platform::PromptAnswer;
  // Two ways of closing: Escape sent to the dialog and close(), which sends a close event.
  const std::function<void()> roads[] = {[this] { QTest::keyClick(&dlg_, Qt::Key_Escape); },
                                         [this] { dlg_.close(); }};
  for (const auto& close_window : roads) {
    // Made inside the loop so each road's expected texts count only that road's prompts; answers
    // are queued before each close.
    platform::ScriptedPrompts prompts;
    dlg_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg_));
    dlg_.OnClearAllEntries();
    // Cancel to the save question keeps the window open and changes nothing.
    prompts.Answer(PromptAnswer::kCancel);
    close_window();
    EXPECT_TRUE(dlg_.isVisible()) << "Cancel returns to the window";
    EXPECT_FALSE(dlg_.logic().saved());
    // No closes without saving and without a restart call to the service recorder.
    prompts.Answer(PromptAnswer::kNo);
    close_window();
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_THAT(prompts.texts(), ElementsAre(kSaveBeforeExitText, kSaveBeforeExitText));
    EXPECT_EQ(services_.calls().size(), 0u) << "no restart on this road";

    // After a save there is nothing unsaved, so the next close hides the window without asking.
    dlg_.OnSave();
    dlg_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg_));
    const size_t shown = prompts.texts().size();
    close_window();
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_EQ(prompts.texts().size(), shown) << "nothing unsaved: no question";
    EXPECT_TRUE(dlg_.logic().saved());
  }
}

// The cosmetic rules of the window: a plain address reads whole, a long description shows its
// start, and the buttons at the right keep clear of the window's edge.
TEST_F(ConfigListDlgTest, AddressesDescriptionAndButtonsShowWhole) {
  const QFontMetrics metrics = List()->fontMetrics();
  EXPECT_GE(List()->columnWidth(2), metrics.horizontalAdvance("255.255.255.255") + 4);

  // Longer than the field, so a cursor at position 0 shows that the start is kept in view.
  config_.SetServerDescription(std::string(40, 'S') + " cold rooms of the north building, floor 2");
  dlg_.logic().FillDeviceList();
  EXPECT_EQ(Edit("serverDescriptionEdit")->cursorPosition(), 0);

  for (const char* name : {"closeRestartButton", "showHideButton"}) {
    auto* button = dlg_.findChild<QPushButton*>(name);
    // Mapped into dialog coordinates because the buttons sit inside the client area.
    const QRect at(button->mapTo(&dlg_, QPoint(0, 0)), button->size());
    // The right edge stays at least 8 pixels inside the window's width.
    EXPECT_LE(at.right(), dlg_.width() - 8) << name;
    // Width at least the text's advance plus 8 pixels, so the caption is not clipped.
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8) << name;
  }
}

// A key as the X server delivers it: to the window that has the focus, which hands it on to an
// open menu.
void PressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Sent to the QWindow, so Qt routes it as a real key event and an open popup gets it first.
  QTest::keyClick(window.windowHandle(), key, modifiers);
}

// The object name of the open menu's active item ("" when none is active; "-" when no menu is
// open). A submenu's item is named by its menu.
std::string ActiveMenuItem() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr) return "-";
  QAction* action = menu->activeAction();
  if (action == nullptr) return "";
  // A submenu's title action is reported by its menu's object name, as with
  // configurationReportsMenu.
  return (action->menu() != nullptr ? action->menu()->objectName() : action->objectName())
      .toStdString();
}

// Escape until no menu is open (a submenu takes one press more); false when one stays open.
bool CloseMenus(QWidget& window) {
  // At most three presses; the loop stops as soon as no popup remains.
  for (int press = 0; press < 3 && QApplication::activePopupWidget() != nullptr; ++press) {
    PressKey(window, Qt::Key_Escape);
  }
  return QApplication::activePopupWidget() == nullptr;
}

// Alt and a title's underlined letter open that menu with its first item active; the arrow keys
// then reach every item, into the submenu and back, and wrap around.
TEST_F(ConfigListDlgTest, AltLetterOpensEachMenuAndTheArrowKeysReachEveryItem) {
  struct Step {
    Qt::Key key;
    const char* active;
  };
  const struct {
    Qt::Key letter;
    std::vector<Step> steps;
  } menus[] = {
      {Qt::Key_F,
       {{Qt::Key_Down, "saveAction"},
        {Qt::Key_Down, "clearAllAction"},
        {Qt::Key_Down, "exitAction"},
        {Qt::Key_Down, "revertAction"},
        {Qt::Key_Up, "exitAction"}}},
      {Qt::Key_A, {{Qt::Key_Down, "setAdminPasswordAction"}}},
      {Qt::Key_P,
       {{Qt::Key_Right, "dataAcquisitionReportAction"},
        {Qt::Key_Down, "alarmParameterReportAction"},
        {Qt::Key_Down, "dataDetailReportAction"},
        {Qt::Key_Left, "configurationReportsMenu"},
        {Qt::Key_Down, "changeHistoryReportAction"}}},
      {Qt::Key_H, {{Qt::Key_Down, "aboutAction"}}},
  };
  // The item active right after Alt and each letter, in the order of the menus array.
  const char* first[] = {"revertAction", "setAdminPasswordAction", "configurationReportsMenu",
                         "aboutAction"};
  int index = 0;
  for (const auto& menu : menus) {
    // Names the menu under test in any failure message.
    SCOPED_TRACE(first[index]);
    PressKey(dlg_, menu.letter, Qt::AltModifier);
    ASSERT_EQ(ActiveMenuItem(), first[index]);
    for (const Step& step : menu.steps) {
      PressKey(dlg_, step.key);
      EXPECT_EQ(ActiveMenuItem(), step.active);
    }
    // Asserted so a stuck popup cannot swallow the next menu's keys.
    ASSERT_TRUE(CloseMenus(dlg_));
    ++index;
  }
  EXPECT_TRUE(dlg_.isVisible());
  // No item was triggered, so no message was shown.
  EXPECT_TRUE(prompts_.texts().empty()) << "no command ran";
}

// The number of pixels of the File title drawn in the highlight colour.
int HighlightedPixelsOfFile(QMenuBar* bar) {
  const QRect title = bar->actionGeometry(bar->actions().front());
  const QImage image = bar->grab(title).toImage();
  // Counts pixels exactly equal to the palette's highlight colour, compared as RGB.
  const QRgb highlight = bar->palette().color(QPalette::Highlight).rgb();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == highlight ? 1 : 0;
  }
  return count;
}

// Alt alone selects the File title, visibly, without opening it; Down opens it. F10 opens it at
// once. Neither runs a command.
TEST_F(ConfigListDlgTest, AltAloneSelectsTheFileTitleAndF10OpensItsMenu) {
  auto* bar = dlg_.findChild<QMenuBar*>("menuBar");
  QAction* file = bar->actions().front();
  // Before Alt, the File title shows no highlight at all.
  ASSERT_EQ(HighlightedPixelsOfFile(bar), 0);
  PressKey(dlg_, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_EQ(bar->activeAction(), file);
  // Alt alone selects the title but opens no popup.
  EXPECT_EQ(ActiveMenuItem(), "-");
  const QRect title = bar->actionGeometry(file);
  // More than half of the title's area in the highlight colour means the selection is drawn.
  EXPECT_GT(HighlightedPixelsOfFile(bar), title.width() * title.height() / 2);
  PressKey(dlg_, Qt::Key_Down);
  EXPECT_EQ(ActiveMenuItem(), "revertAction");
  ASSERT_TRUE(CloseMenus(dlg_));

  PressKey(dlg_, Qt::Key_F10);
  ASSERT_NE(ActiveMenuItem(), "-");
  // F10 opens the File menu itself, not some other popup.
  EXPECT_EQ(QApplication::activePopupWidget(), file->menu());
  PressKey(dlg_, Qt::Key_Down);
  EXPECT_EQ(ActiveMenuItem(), "revertAction");
  ASSERT_TRUE(CloseMenus(dlg_));
  EXPECT_TRUE(dlg_.isVisible());
  // Still saved: opening and closing menus ran no command.
  EXPECT_TRUE(dlg_.logic().saved());
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ConfigListDlgTest, AltFThenAnArrowAndEnterRunRevert) {
  // Writes the three devices so that Revert has something to reload after the clear.
  ASSERT_TRUE(config_.Save(0));
  dlg_.OnClearAllEntries();
  ASSERT_EQ(List()->rowCount(), 0);
  ASSERT_FALSE(dlg_.logic().saved());
  PressKey(dlg_, Qt::Key_F, Qt::AltModifier);
  ASSERT_EQ(ActiveMenuItem(), "revertAction");
  PressKey(dlg_, Qt::Key_Down);
  // Down then Up returns to Revert, so Return below triggers it.
  PressKey(dlg_, Qt::Key_Up);
  ASSERT_EQ(ActiveMenuItem(), "revertAction");
  PressKey(dlg_, Qt::Key_Return);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // Revert restores the saved devices in id order and marks the list saved again.
  EXPECT_THAT(ShownNames(), ElementsAre("Freezer", "lab", "walk-in"));
  EXPECT_TRUE(dlg_.logic().saved());
  EXPECT_TRUE(dlg_.isVisible());
}

// Saves a picture of `widget` as `name` in the build folder. It is written under a name of this
// process first, so that copies of the test running at once never see each other's half file.
void ExpectScreenshot(QWidget& widget, const std::string& name) {
  const std::string path = std::string(HALVORINE_BINARY_DIR) + "/" + name;
  const std::string own = path + "." + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(widget.grab().save(QString::fromStdString(own)));
  // More than 1000 bytes shows that an image was actually written.
  EXPECT_GT(std::filesystem::file_size(own), 1000u);
  std::filesystem::rename(own, path);
}

TEST_F(ConfigListDlgTest, ScreenshotsOfTheWindowAndTheDeviceEditor) {
  CDacsEntry widest;
  // Id 4 with the widest possible address makes the screenshot show the IP column at its fullest.
  ASSERT_TRUE(widest.SetWithValidation("Fridge 4", 4, "255.255.255.255", 8091, 7200, 43200, 3600,
                                       7200, 8, 2, 60, "Celsius", "Temperature", "T", 1, "", 0.0,
                                       "", "", "Probe A"));
  ASSERT_TRUE(config_.AddEntry(widest));
  config_.SetServerDescription("North building cold rooms, pharmacy and the blood bank freezers");
  dlg_.logic().FillDeviceList();
  ExpectScreenshot(dlg_, "config_list_dlg.png");

  // Points the device type list at the source resources so the editor can fill its type choices.
  CDeviceTypeList::SetProgramFolderForTesting(std::string(HALVORINE_SOURCE_DIR) + "/resources");
  CDeviceConfigDlg editor(config_, &dlg_);
  CDacsEntry entry;
  // The editor is shown with the entry at index 0 of the store.
  ASSERT_TRUE(config_.GetEntryAt(0, entry));
  editor.SetEntry(entry);
  editor.OnInitDialog();
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  ExpectScreenshot(editor, "device_config_dlg.png");
  CDeviceTypeList::SetProgramFolderForTesting("");
}

TEST(AboutDlgTest, CaptionPicturesAndOk) {
  CAboutDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), QString("About Halvorine Server Configuration Utility"));
  // Each picture label must exist and carry a loaded pixmap.
  for (const char* name : {"bitmap145", "bitmap149", "bitmap171", "bitmap173"}) {
    QLabel* picture = dlg.findChild<QLabel*>(name);
    ASSERT_NE(picture, nullptr) << name;
    EXPECT_FALSE(picture->pixmap().isNull()) << name;
  }
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
  // OK accepts the dialog and hides it.
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(dlg.isVisible());
}

TEST(ExplainChangeDlgTest, DescriptionStopsAt170CharactersAndOkMakesItTheReason) {
  // Only the change reason is read back here, and it is held in this object.
  CDacsConfig config("/nonexistent-config");
  CExplainChangeDlg dlg(config);
  EXPECT_EQ(dlg.windowTitle(), QString("Describe Changes"));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QWidget* field = dlg.Control(ExplainChangeLogic::kDescription);
  ASSERT_NE(field, nullptr);
  // 200 characters are typed but only the first 170 are kept.
  QTest::keyClicks(field, QString(200, 'x'));
  QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(config.GetChangeReason(), std::string(170, 'x'));
}

// The reason is typed at once: the first keys go into the description, and Enter then
// confirms it as OK does.
TEST(ExplainChangeDlgTest, OpensInTheDescriptionAndEnterStoresWhatWasTyped) {
  CDacsConfig config("/nonexistent-config");
  CExplainChangeDlg dlg(config);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  // The description field has focus on opening, and OK is the default button, so Return accepts.
  EXPECT_EQ(QApplication::focusWidget(), dlg.Control(ExplainChangeLogic::kDescription));
  EXPECT_TRUE(dlg.findChild<QPushButton*>("okButton")->isDefault());
  QTest::keyClicks(QApplication::focusWidget(), " Raised the fridge low limit to 3");
  ExpectScreenshot(dlg, "explain_change_dlg.png");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(dlg.isVisible());
  // The leading space is stored as typed; nothing is trimmed.
  EXPECT_EQ(config.GetChangeReason(), " Raised the fridge low limit to 3");
}

TEST(ExplainChangeDlgTest, CancelAndEscapeHandNothingOver) {
  CDacsConfig config("/nonexistent-config");
  config.SetChangeReason("earlier");
  for (bool escape : {false, true}) {
    // A fresh dialog each pass, so the second pass does not see the first one's result.
    CExplainChangeDlg dlg(config);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::keyClicks(dlg.Control(ExplainChangeLogic::kDescription), "new");
    if (escape) {
      QTest::keyClick(&dlg, Qt::Key_Escape);
    } else {
      QTest::mouseClick(dlg.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    }
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // Rejecting leaves the earlier reason in place, even though "new" was typed.
    EXPECT_EQ(config.GetChangeReason(), "earlier");
  }
}

// Enter on the focused Cancel cancels; it must not hand the description over.
TEST(ExplainChangeDlgTest, EnterOnCancelCancels) {
  CDacsConfig config("/nonexistent-config");
  config.SetChangeReason("earlier");
  CExplainChangeDlg dlg(config);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  QTest::keyClicks(dlg.Control(ExplainChangeLogic::kDescription), "new");
  auto* cancel = dlg.findChild<QPushButton*>("cancelButton");
  // Focusing Cancel with a tab reason makes it the button that Return presses, ahead of the
  // default OK.
  cancel->setFocus(Qt::TabFocusReason);
  QTest::keyClick(cancel, Qt::Key_Return);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(config.GetChangeReason(), "earlier");
}

TEST(ExplainChangeDlgTest, NoteAndTabOrderFollowTheTemplate) {
  CDacsConfig config("/nonexistent-config");
  CExplainChangeDlg dlg(config);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  QStringList texts;
  for (QLabel* label : dlg.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(
      "Please provide this description carefully.  It is not editable after today however if "
      "you repeat this function today the field will be overwritten."));
  // The list ends where it began, so tabbing past Cancel wraps back to OK.
  testing_support::ExpectTabOrder(&dlg,
                                  {"okButton", "descriptionEdit", "cancelButton", "okButton"});
  EXPECT_EQ(dlg.findChild<QPushButton*>("okButton")->text(), QString("OK"));
  EXPECT_EQ(dlg.findChild<QPushButton*>("cancelButton")->text(), QString("Cancel"));
  // Hidden before the dialog goes out of scope at the end of the test.
  dlg.hide();
}

}  // namespace
