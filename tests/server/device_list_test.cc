// The device list of dacs.cfg as the utility's store and the server's loader walk it: the
// dacs keys that the file holds, in the order of their numbers, up to numberDACS, at a cost
// that follows the keys and not the count; and a listed file that is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "server/server_config_loader.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using testing_support::WriteTextFile;

class DeviceListTest : public ::testing::Test {
 protected:
  DeviceListTest() { WriteDeviceFiles(); }

  // Device files 1.cfg..3.cfg that both readers take, with ids 11, 22 and 33.
  void WriteDeviceFiles() {
    for (int n = 1; n <= 3; ++n) {
      WriteTextFile(File(std::to_string(n) + ".cfg"),
                    config_fixture::DeviceFileForBothReaders(11 * n, "Dev" + std::to_string(n)));
    }
  }

  std::string File(const std::string& name) const { return home_.config() + "/" + name; }

  template <typename Store>
  static std::vector<int> Ids(const Store& store) {
    std::vector<int> ids;
    for (auto position = store.GetHeadPosition(); position != nullptr;) {
      ids.push_back(store.GetNextEntry(position).GetId());
    }
    return ids;
  }

  testing_support::TempHome home_;
  platform::ScriptedPrompts prompts_;
};

// A count up to the largest int must not make either reader count to it.
TEST_F(DeviceListTest, BothReadersWalkTheKeysTheFileHolds) {
  struct Case {
    const char* name;
    std::string list;  // the DACSLIST lines
    bool utility_loads;
    std::vector<int> utility_ids;
    std::vector<int> server_ids;
    std::string server_failure;  // after the folder and "/"; empty when the load succeeds
  };
  const std::vector<Case> cases = {
      {"the largest count",
       "numberDACS=2147483647\r\ndacs1=1\r\ndacs2=2\r\n",
       false,
       {11, 22},
       {11, 22},
       "dacs.cfg: key dacs3 missing"},
      {"a count beyond int",
       "numberDACS=99999999999999\r\ndacs1=1\r\ndacs2=2\r\n",
       false,
       {11, 22},
       {11, 22},
       "dacs.cfg: key dacs3 missing"},
      {"the last key below the largest count",
       "numberDACS=2147483647\r\ndacs1=1\r\ndacs2147483647=3\r\n",
       false,
       {11, 33},
       {11},
       "dacs.cfg: key dacs2 missing"},
      {"keys out of order, in any case",
       "numberDACS=3\r\ndacs3=3\r\ndacs1=1\r\nDACS2=2\r\n",
       true,
       {11, 22, 33},
       {11, 22, 33},
       ""},
      {"keys past the count and other names",
       "numberDACS=2\r\ndacs1=1\r\ndacs02=3\r\ndacs+3=3\r\ndacs2=2\r\ndacs3=3\r\ndacs=3\r\n",
       true,
       {11, 22},
       {11, 22},
       ""},
      {"a gap",
       "numberDACS=3\r\ndacs1=1\r\ndacs3=3\r\n",
       false,
       {11, 33},
       {11},
       "dacs.cfg: key dacs2 missing"},
      {"-1 marks a missing key",
       "numberDACS=2\r\ndacs1=-1\r\ndacs2=2\r\n",
       false,
       {22},
       {},
       "dacs.cfg: key dacs1 missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\n" + c.list);
    CDacsConfig utility(home_.config());
    EXPECT_EQ(utility.Load(), c.utility_loads);
    EXPECT_EQ(Ids(utility), c.utility_ids);
    CServerConfigLoader server(home_.config());
    EXPECT_EQ(server.Load(), c.server_failure.empty());
    EXPECT_EQ(Ids(server), c.server_ids);
    EXPECT_EQ(server.GetFailure(), c.server_failure.empty() ? "" : File(c.server_failure));
  }
}

// A FIFO opened for reading would wait for a writer for ever: it fails like a file that
// cannot be read, and the utility's save refuses to replace what it could not read.
TEST_F(DeviceListTest, AFifoInPlaceOfAListedFileFailsAtOnce) {
  struct Case {
    const char* fifo;
    std::vector<int> utility_ids;
    std::vector<std::string> kept;
    std::vector<int> server_ids;
  };
  const std::vector<Case> cases = {
      {"2.cfg", {11, 33}, {"2.cfg"}, {11}},
      {"dacs.cfg", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    WriteDeviceFiles();
    WriteTextFile(File("dacs.cfg"),
                  "[DACSLIST]\r\nnumberDACS=3\r\ndacs1=1\r\ndacs2=2\r\ndacs3=3\r\n");
    ASSERT_EQ(std::remove(File(c.fifo).c_str()), 0);
    ASSERT_EQ(mkfifo(File(c.fifo).c_str(), 0644), 0);

    CDacsConfig utility(home_.config());
    EXPECT_FALSE(utility.Load());
    EXPECT_EQ(Ids(utility), c.utility_ids);
    EXPECT_EQ(utility.GetUnreadableDeviceFiles(), c.kept);
    EXPECT_FALSE(utility.Save(0));
    CServerConfigLoader server(home_.config());
    EXPECT_FALSE(server.Load());
    EXPECT_EQ(Ids(server), c.server_ids);
    EXPECT_EQ(server.GetFailure(), File(c.fifo) + ": not a regular file");

    struct stat info {};
    ASSERT_EQ(stat(File(c.fifo).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(std::remove(File(c.fifo).c_str()), 0);
  }
}

}  // namespace
