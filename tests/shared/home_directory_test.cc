/*
 * Tests GetHomeDirectory and ReadInstallationSetting against registry files that the test writes
 * itself, one for each of the three registry views. The fixture's TempHome writes no registry.
 * WriteKey and WriteOtherKeyOnly fill one view's file with either the installation key or an
 * unrelated key, so each test decides which views hold the key and what values it has. The checks
 * cover the order of the views, a key that lacks the value, the value's length limit, a missing
 * registry folder, and rereading on every call.
 */
#include "shared/home_directory.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/fixtures/temp_home.h"

namespace {

using platform::RegistryFile;
using platform::RegistryView;
using testing_support::TempHome;
using testing_support::WriteTextFile;

// A machine whose three registry views are written by the test.
class HomeDirectoryTest : public testing::Test {
 protected:
  // write_registry = false leaves every view empty until a test writes it.
  HomeDirectoryTest() : machine_(TempHome::Options{.write_registry = false}) {}

  // Writes the installation key into `view` with the given lines ("NAME=value\r\n"...).
  void WriteKey(RegistryView view, const std::string& lines) {
    WriteTextFile(RegistryFile(view), "[SOFTWARE\\Quillfen Controls]\r\n" + lines);
  }
  void WriteOtherKeyOnly(RegistryView view) {
    // The unrelated key carries the same value name, so a lookup that ignored the key name would
    // return "/wrong".
    WriteTextFile(RegistryFile(view), "[SOFTWARE\\Someone Else]\r\nHALVORINEHOME=/wrong\r\n");
  }

  TempHome machine_;
};

TEST_F(HomeDirectoryTest, TheFirstViewWhereTheKeyOpensGivesTheHome) {
  WriteKey(RegistryView::kDefault, "HALVORINEHOME=/home/default\r\n");
  WriteKey(RegistryView::k32Bit, "HALVORINEHOME=/home/32\r\n");
  WriteKey(RegistryView::k64Bit, "HALVORINEHOME=/home/64\r\n");
  // The views are searched as default, then 32-bit, then 64-bit.
  EXPECT_EQ(GetHomeDirectory(), "/home/default");

  WriteOtherKeyOnly(RegistryView::kDefault);
  EXPECT_EQ(GetHomeDirectory(), "/home/32");

  std::filesystem::remove(RegistryFile(RegistryView::k32Bit));
  EXPECT_EQ(GetHomeDirectory(), "/home/64");

  std::filesystem::remove(RegistryFile(RegistryView::k64Bit));
  // With no view holding the key, the result is an empty string.
  EXPECT_EQ(GetHomeDirectory(), "");
}

TEST_F(HomeDirectoryTest, AKeyWithoutTheValueGivesNoHomeEvenWhenALaterViewHoldsIt) {
  WriteKey(RegistryView::kDefault, "VoiceCallHost=voice.example\r\n");
  WriteKey(RegistryView::k32Bit, "HALVORINEHOME=/home/32\r\n");
  WriteKey(RegistryView::k64Bit, "HALVORINEHOME=/home/64\r\n");
  // The default view's key opens but lacks the value. The result is empty instead of falling
  // through to the 32-bit view, so the search stops at the first view where the key opens.
  EXPECT_EQ(GetHomeDirectory(), "");

  WriteOtherKeyOnly(RegistryView::kDefault);
  // The key header alone, with no value lines, also gives no home.
  WriteKey(RegistryView::k32Bit, "");
  EXPECT_EQ(GetHomeDirectory(), "");
}

TEST_F(HomeDirectoryTest, ValueOf199CharactersFitsBut200DoNotSinceTheBufferAlsoHoldsTheNul) {
  struct Case {
    size_t length;
    bool fits;
  };
  for (const Case c : {Case{1, true}, Case{198, true}, Case{199, true}, Case{200, false},
                       Case{201, false}, Case{4000, false}}) {
    // The home is exactly c.length characters, "/" followed by length − 1 'h'. For example, 199
    // characters plus the NUL fill 200 bytes and fit, while 200 characters would need 201.
    const std::string home = "/" + std::string(c.length - 1, 'h');
    WriteKey(RegistryView::kDefault, "HALVORINEHOME=" + home + "\r\n");
    // A value that is too long yields an empty string, not a truncated path.
    EXPECT_EQ(GetHomeDirectory(), c.fits ? home : "") << c.length;
  }
}

TEST_F(HomeDirectoryTest, AMissingRegistryFolderGivesNoHome) {
  WriteKey(RegistryView::kDefault, "HALVORINEHOME=/home/default\r\n");
  std::filesystem::remove_all(machine_.registry_root());
  EXPECT_EQ(GetHomeDirectory(), "");
}

TEST_F(HomeDirectoryTest, EveryCallReadsTheRegistryAgain) {
  WriteKey(RegistryView::kDefault, "HALVORINEHOME=/home/first\r\n");
  EXPECT_EQ(GetHomeDirectory(), "/home/first");
  // The second value is longer, so any leftover from the first read would show up.
  WriteKey(RegistryView::kDefault, "HALVORINEHOME=/home/second/longer\r\n");
  EXPECT_EQ(GetHomeDirectory(), "/home/second/longer");
}

TEST_F(HomeDirectoryTest, InstallationSettingsComeFromTheFirstViewWhereTheKeyOpens) {
  WriteKey(RegistryView::k32Bit,
           "VoiceCallHost=voice.example\r\nVoiceCallerId=+4930123\r\nInitialAdminPassword=\r\n");
  WriteKey(RegistryView::k64Bit, "VoiceCallHost=wrong.example\r\nVoiceCallerId=0\r\n");
  // There is no default view file, so the 32-bit view answers, and its values win over the 64-bit
  // ones.
  EXPECT_EQ(ReadInstallationSetting("VoiceCallHost", ""), "voice.example");
  EXPECT_EQ(ReadInstallationSetting("VoiceCallerId", ""), "+4930123");
  // A value that is present but empty is returned as empty, not replaced by the default.
  EXPECT_EQ(ReadInstallationSetting("InitialAdminPassword", "pinecastle"), "");

  WriteKey(RegistryView::k32Bit, "VoiceCallerId=+4930123\r\n");
  // The key opens in the 32-bit view but lacks the name, so the default comes back and the 64-bit
  // view's value is ignored.
  EXPECT_EQ(ReadInstallationSetting("VoiceCallHost", "none"), "none");
  EXPECT_EQ(ReadInstallationSetting("InitialAdminPassword", "pinecastle"), "pinecastle");

  std::filesystem::remove_all(machine_.registry_root());
  EXPECT_EQ(ReadInstallationSetting("VoiceCallerId", "fallback"), "fallback");
}

}  // namespace
