/*
 * Tests the registry emulation, which maps each view (default, 32-bit, 64-bit) to its own INI file
 * under one root folder and reads keys as sections and values as name=value lines. TempHome
 * supplies the root for each test. With write_registry off, a test writes its own view files and
 * checks four things: a key shows only in the view whose file holds its section, names match
 * without regard to case, empty and missing values differ, and a missing root yields nothing.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/fixtures/temp_home.h"

namespace platform {
namespace {

using testing_support::TempHome;
using testing_support::WriteTextFile;

// Mixed case on purpose: the 64-bit file below stores this section in lower case, so section
// lookup must ignore case.
constexpr char kKey[] = "SOFTWARE\\Quillfen Controls";

// Under the fixture the root is its own folder; the default view's file is hklm.ini and the other
// two add 32 or 64 to that name.
TEST(Registry, EachViewHasItsOwnFileUnderTheRoot) {
  TempHome machine;
  EXPECT_EQ(RegistryRoot(), machine.registry_root());
  EXPECT_EQ(RegistryFile(RegistryView::kDefault), machine.registry_root() + "/hklm.ini");
  EXPECT_EQ(RegistryFile(RegistryView::k32Bit), machine.registry_root() + "/hklm32.ini");
  EXPECT_EQ(RegistryFile(RegistryView::k64Bit), machine.registry_root() + "/hklm64.ini");
}

// The variable is saved and put back so the rest of the process finds the environment as it was;
// when it is unset, the root falls back to a fixed machine-wide folder.
TEST(Registry, RootDefaultsToTheMachineFolderWhenTheVariableIsUnset) {
  std::optional<std::string> saved;
  if (const char* value = getenv("HALVORINE_REGISTRY_ROOT")) saved = value;
  unsetenv("HALVORINE_REGISTRY_ROOT");
  EXPECT_EQ(RegistryFile(RegistryView::kDefault), "/etc/halvorine/registry/hklm.ini");
  if (saved) setenv("HALVORINE_REGISTRY_ROOT", saved->c_str(), 1);
}

TEST(Registry, KeysOpenOnlyInTheViewThatHoldsTheirSection) {
  TempHome machine(TempHome::Options{.write_registry = false});
  WriteTextFile(RegistryFile(RegistryView::k64Bit),
                "[SOFTWARE\\Other]\r\nA=1\r\n[software\\quillfen controls]\r\nName=sixty-four\r\n");
  WriteTextFile(RegistryFile(RegistryView::k32Bit), "[SOFTWARE\\Other]\r\nA=2\r\n");

  // No default-view file is written here, and views are not merged: the 32-bit view does not see
  // the 64-bit section, nor does the default view.
  EXPECT_FALSE(RegistryKeyExists(RegistryView::kDefault, kKey));
  EXPECT_FALSE(RegistryKeyExists(RegistryView::k32Bit, kKey));
  EXPECT_TRUE(RegistryKeyExists(RegistryView::k64Bit, kKey));
  EXPECT_TRUE(RegistryKeyExists(RegistryView::k32Bit, "SOFTWARE\\Other"));

  // Asking for NAME finds Name, so value names also match without regard to case.
  EXPECT_EQ(ReadRegistryString(RegistryView::k64Bit, kKey, "NAME"), "sixty-four");
  EXPECT_EQ(ReadRegistryString(RegistryView::k32Bit, kKey, "Name"), std::nullopt);
  EXPECT_EQ(ReadRegistryString(RegistryView::kDefault, kKey, "Name"), std::nullopt);
  EXPECT_EQ(ReadRegistryString(RegistryView::k32Bit, "SOFTWARE\\Other", "A"), "2");
}

TEST(Registry, AnEmptyValueIsPresentAndAMissingValueIsNot) {
  TempHome machine(TempHome::Options{.write_registry = false});
  // Empty= yields a present but empty value. The 5000-character value checks that a long line
  // comes back whole.
  WriteTextFile(
      RegistryFile(RegistryView::kDefault),
      "[SOFTWARE\\Quillfen Controls]\r\nEmpty=\r\nLong=" + std::string(5000, 'x') + "\r\n");
  EXPECT_EQ(ReadRegistryString(RegistryView::kDefault, kKey, "Empty"), "");
  EXPECT_EQ(ReadRegistryString(RegistryView::kDefault, kKey, "Missing"), std::nullopt);
  EXPECT_EQ(ReadRegistryString(RegistryView::kDefault, kKey, "Long"), std::string(5000, 'x'));
}

TEST(Registry, AMissingRootFolderOpensNothing) {
  TempHome machine;
  // The fixture's root is removed after setup, so no view has a file; lookups report absence
  // instead of failing.
  std::filesystem::remove_all(machine.registry_root());
  for (RegistryView view : {RegistryView::kDefault, RegistryView::k32Bit, RegistryView::k64Bit}) {
    EXPECT_FALSE(RegistryKeyExists(view, kKey));
    EXPECT_EQ(ReadRegistryString(view, kKey, "HALVORINEHOME"), std::nullopt);
  }
}

}  // namespace
}  // namespace platform
