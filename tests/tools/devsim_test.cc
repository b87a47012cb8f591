/*
 * Tests the device reply format and the device simulator that sends it. FormatDeviceValue and
 * FormatShortDeviceValue render a reading, and FormatDeviceReply appends a two-hex-digit checksum
 * and CR LF. DeviceSimulator::ReplyPieces turns a behaviour and a value into the byte pieces a
 * client receives. The DeviceSimulator tests start a live simulator on a loopback port and talk to
 * it through Connect, Receive and Ask. The last test runs the built tools/devsim program and uses
 * the port it prints.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "server/device_reply.h"
#include "server/device_simulator.h"
#include "tests/fixtures/run_program.h"

// Passed as the environment of the spawned devsim program.
extern char** environ;

namespace {

using platform::Socket;
using platform::SocketError;
using std::chrono::milliseconds;
using Behaviour = DeviceSimulator::Behaviour;

// Bounds every connect, send and receive, so a hung simulator ends a wait instead of blocking the
// test.
constexpr milliseconds kGenerous = milliseconds(20000);

TEST(DeviceReplyTest, FormsTheDeviceReply) {
  struct Case {
    double value;
    bool lower_case;
    const char* reply;
  };
  // The checksum is the byte sum of the value text modulo 256, in two hex digits. For "-123.45"
  // the sum is 45+49+50+51+46+52+53 = 346 = 0x15A, giving "5A". lower_case changes only the hex
  // letters.
  const Case cases[] = {
      {23.45, false, "+23.4527\r\n"},     // 0x2B+0x32+0x33+0x2E+0x34+0x35 = 295 = 0x127
      {-123.45, false, "-123.455A\r\n"},  // 11 bytes
      {-123.45, true, "-123.455a\r\n"},
      {0, false, "+00.0019\r\n"},  // at least two integer digits, as the device sends
      {5, false, "+05.001E\r\n"},
      {-9.5, false, "-09.5029\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDeviceReply(FormatDeviceValue(c.value), c.lower_case), c.reply) << c.value;
  }
  // The short form some devices send between -10 and 10: 9 bytes.
  EXPECT_EQ(FormatDeviceReply(FormatShortDeviceValue(0)), "+0.00E9\r\n");
  // 23.45 lies outside -10 to 10, so the short form equals the normal one.
  EXPECT_EQ(FormatDeviceReply(FormatShortDeviceValue(23.45)), "+23.4527\r\n");
  // 0x41+0x42+0x43+0x44+0x45+0x46 = 405 = 0x195, of which "95" is kept.
  EXPECT_EQ(DeviceChecksumText("ABCDEF"), "95");
  // 256 bytes of 1 sum to 256, which wraps to 0.
  EXPECT_EQ(DeviceByteSum(std::string(256, '\x01')), 0);
}

TEST(DeviceReplyTest, EachBehaviourHasItsReplyForm) {
  struct Case {
    Behaviour behaviour;
    std::vector<std::string> pieces;
  };
  // kBadChecksum sends one more than the right checksum (27 becomes 28). kLong pads to four
  // integer digits, and its two extra '0' bytes (0x30 each) raise the checksum from 0x27 to 0x87.
  // Behaviours with no pieces send no reading at all.
  const Case cases[] = {
      {Behaviour::kNormal, {"+23.4527\r\n"}},
      {Behaviour::kShort, {"+23.4527\r\n"}},  // the forms differ between -10 and 10 only
      {Behaviour::kBadChecksum, {"+23.4528\r\n"}},
      {Behaviour::kLowerCase, {"+23.4527\r\n"}},  // no letter among the digits of 0x27
      {Behaviour::kSplit, {"+23.4", "527\r\n"}},
      {Behaviour::kLong, {"+0023.4587\r\n"}},
      {Behaviour::kSilent, {}},
      {Behaviour::kClose, {}},
      {Behaviour::kGarbage, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceSimulator::ReplyPieces(c.behaviour, 23.45), c.pieces)
        << static_cast<int>(c.behaviour);
  }
  EXPECT_EQ(DeviceSimulator::ReplyPieces(Behaviour::kLowerCase, -123.45),
            std::vector<std::string>{"-123.455a\r\n"});
  EXPECT_EQ(DeviceSimulator::ReplyPieces(Behaviour::kLong, 23.45)[0].size(), 12u);
  EXPECT_EQ(DeviceSimulator::ReplyPieces(Behaviour::kNormal, 5),
            std::vector<std::string>{"+05.001E\r\n"});
  // The short form of 5 drops the leading zero: "+5.00" sums to 238 = 0xEE. "+05.00" adds 0x30 for
  // 286 = 0x11E, shown as "1E".
  EXPECT_EQ(DeviceSimulator::ReplyPieces(Behaviour::kShort, 5),
            std::vector<std::string>{"+5.00EE\r\n"});
}

// Opens a loopback connection to `port`; failures are reported with EXPECT rather than ending the
// test.
Socket Connect(uint16_t port) {
  auto socket = Socket::CreateTcp();
  EXPECT_TRUE(socket.has_value());
  EXPECT_TRUE(socket->ConnectWithTimeout(platform::SocketAddress::Loopback(port), kGenerous).ok());
  return std::move(*socket);
}

// Receives until `size` bytes have come or the peer closed.
std::string Receive(Socket& socket, std::size_t size, SocketError* end = nullptr) {
  std::string text;
  char buffer[256];
  while (text.size() < size) {
    const auto result =
        socket.ReceiveWithTimeout(buffer, std::min(sizeof buffer, size - text.size()), kGenerous);
    // Bytes that came with a failed receive are kept before the loop ends. `end` receives the
    // error, such as kPeerClosed.
    text.append(buffer, result.bytes);
    if (!result.ok()) {
      if (end != nullptr) *end = result.status.error;
      break;
    }
  }
  return text;
}

// Sends the request whole and reads back reply_size bytes, or fewer if the peer closes. Callers
// pass the reply's known length, so the read returns as soon as the reply is in.
std::string Ask(Socket& socket, const std::string& request, std::size_t reply_size) {
  EXPECT_TRUE(socket.SendAll(request, kGenerous).ok());
  return Receive(socket, reply_size);
}

DeviceSimulator::Options Options(Behaviour behaviour, double value = 23.45, double drift = 0) {
  DeviceSimulator::Options options;
  options.behaviour = behaviour;
  options.value = value;
  options.drift = drift;
  return options;
}

// With drift 0.5, each answered request raises the reading by 0.5 for the next one: 23.45, then
// 23.95. After SetValue(-123.45) the reply is -123.45, and the next one, on another connection, is
// -122.95. So value and drift are shared across connections.
TEST(DeviceSimulatorTest, AnswersEveryRequestWithADriftingReading) {
  DeviceSimulator simulator(Options(Behaviour::kNormal, 23.45, 0.5));
  ASSERT_TRUE(simulator.Start());
  Socket socket = Connect(simulator.port());
  EXPECT_EQ(Ask(socket, "T", 10), "+23.4527\r\n");
  EXPECT_EQ(Ask(socket, "READ", 10), FormatDeviceReply("+23.95"));
  simulator.SetValue(-123.45);
  EXPECT_EQ(Ask(socket, "T", 11), "-123.455A\r\n");
  EXPECT_EQ(simulator.requests(), 3);

  // A second device client is served at the same time.
  Socket other = Connect(simulator.port());
  EXPECT_EQ(Ask(other, "T", 11), FormatDeviceReply("-122.95"));
  EXPECT_EQ(simulator.connections(), 2);
}

TEST(DeviceSimulatorTest, SplitReplyArrivesInTwoPieces) {
  DeviceSimulator::Options options = Options(Behaviour::kSplit);
  // A one-second pause between the pieces makes the first receive return "+23.4" alone.
  options.split_pause = milliseconds(1000);
  DeviceSimulator simulator(options);
  ASSERT_TRUE(simulator.Start());
  Socket socket = Connect(simulator.port());
  ASSERT_TRUE(socket.SendAll(std::string("T"), kGenerous).ok());
  char buffer[64];
  const auto first = socket.ReceiveWithTimeout(buffer, sizeof buffer, kGenerous);
  EXPECT_EQ(std::string(buffer, first.bytes), "+23.4");
  EXPECT_EQ(Receive(socket, 5), "527\r\n");
}

TEST(DeviceSimulatorTest, BehavioursWithoutAReading) {
  DeviceSimulator simulator(Options(Behaviour::kSilent));
  ASSERT_TRUE(simulator.Start());

  // Silent: the request is read, nothing comes back, the connection stays open.
  Socket silent = Connect(simulator.port());
  ASSERT_TRUE(silent.SendAll(std::string("T"), kGenerous).ok());
  // Waits until the simulator has counted the request, so the 100 ms receive timeout measures its
  // silence rather than the request's travel.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return simulator.requests() == 1; }));
  char buffer[16];
  EXPECT_EQ(silent.ReceiveWithTimeout(buffer, sizeof buffer, milliseconds(100)).status.error,
            SocketError::kTimedOut);

  // Close: the connection ends without a byte.
  simulator.SetBehaviour(Behaviour::kClose);
  Socket closing = Connect(simulator.port());
  SocketError end = SocketError::kNone;
  ASSERT_TRUE(closing.SendAll(std::string("T"), kGenerous).ok());
  EXPECT_EQ(Receive(closing, 100, &end), "");
  EXPECT_EQ(end, SocketError::kPeerClosed);

  // Garbage: bytes keep coming, far more than any reply, and stop when the client goes.
  simulator.SetBehaviour(Behaviour::kGarbage);
  Socket flooded = Connect(simulator.port());
  ASSERT_TRUE(flooded.SendAll(std::string("T"), kGenerous).ok());
  // Asking for 200 bytes returns all 200 only if the flood outlasts any single reply.
  EXPECT_EQ(Receive(flooded, 200).size(), 200u);
}

TEST(DeviceSimulatorTest, StopEndsEveryClient) {
  DeviceSimulator simulator(Options(Behaviour::kGarbage));
  ASSERT_TRUE(simulator.Start());
  Socket flooded = Connect(simulator.port());
  ASSERT_TRUE(flooded.SendAll(std::string("T"), kGenerous).ok());
  Socket idle = Connect(simulator.port());
  // Both connections must be accepted before Stop, so that the idle one is a client Stop has to
  // end.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return simulator.connections() == 2; }));
  simulator.Stop();
  SocketError end = SocketError::kNone;
  Receive(idle, 1, &end);
  EXPECT_EQ(end, SocketError::kPeerClosed);
}

// Spawns the tool with its stdout on a pipe and reads the first line byte by byte up to its
// newline to learn the announced port. It then asks for one reading and expects SIGTERM to end the
// program with status 0.
TEST(DeviceSimulatorToolTest, RunsAsAProgramOnThePortItPrints) {
  const std::string program = testing_support::BuiltProgram("tools/devsim");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " not built";

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> arguments = {program, "--port", "0",         "--value",
                                        "21.5",  "--mode", "lower-case"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line.push_back(c);
  close(out[0]);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "port %u", &port), 1) << line;

  Socket socket = Connect(static_cast<uint16_t>(port));
  // --value 21.5 and --mode lower-case show in the reply as "+21.50" with lower-case checksum
  // digits.
  EXPECT_EQ(Ask(socket, "T", 10), FormatDeviceReply("+21.50", true));

  kill(pid, SIGTERM);
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
}

}  // namespace
