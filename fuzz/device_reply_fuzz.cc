// The device reply, read by CDacsDevice::Sample over a real loopback connection: a fake device
// on a thread of its own reads the request, sends the input as the reply in one piece and
// closes its side. The result code must match the reply form: 6 to 11 bytes, the value text
// up to four bytes from the end, then its 8-bit sum as two upper-case hexadecimal digits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "server/dacs_device.h"
#include "shared/dacs_entry.h"

namespace {

class FakeDevice {
 public:
  FakeDevice() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listen_fd_, 4)) {
      fuzz::Fail("fake device cannot listen");
    }
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
    thread_.detach();
  }

  int port() const { return port_; }

  // Hands the reply for the next connection to the device thread.
  void Arm(std::string reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    reply_ = std::move(reply);
    armed_ = true;
    served_ = false;
    changed_.notify_all();
  }

  // Waits until the connection armed last has been served and closed.
  void WaitServed() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return served_; });
  }

 private:
  void Run() {
    for (;;) {
      std::string reply;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return armed_; });
        armed_ = false;
        reply = reply_;
      }
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        char request[64];
        if (recv(fd, request, sizeof request, 0) > 0) {
          if (!reply.empty()) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          shutdown(fd, SHUT_WR);
        }
        while (recv(fd, request, sizeof request, 0) > 0) {
        }
        close(fd);
      }
      std::lock_guard<std::mutex> guard(mutex_);
      served_ = true;
      changed_.notify_all();
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string reply_;
  bool armed_ = false;
  bool served_ = false;
};

int ExpectedCode(const std::string& reply) {
  const size_t n = reply.size();
  if (n < 6 || n > 11) return CDacsDevice::kSampleTooShort;
  unsigned sum = 0;
  for (size_t i = 0; i + 4 < n; ++i) sum += static_cast<unsigned char>(reply[i]);
  static const char kDigits[] = "0123456789ABCDEF";
  if (reply[n - 4] != kDigits[(sum >> 4) & 0xF] || reply[n - 3] != kDigits[sum & 0xF]) {
    return CDacsDevice::kSampleBadChecksum;
  }
  return -1;  // a good form: the value text decides
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeDevice* device = [] {
    fuzz::ScratchFolder();
    return new FakeDevice();
  }();
  // The reader takes at most 100 bytes; longer inputs only repeat the too-long case.
  const std::string reply(fuzz::AsText(data, size < 40 ? size : 40));

  CDacsEntry entry;
  if (!entry.SetWithValidation("Probe7", 7, "127.0.0.1", device->port(), 300, 900, 600, 1800, 8,
                               2, 300, "Celsius", "Temperature", "T", 2, "HW", 0.0, "1", "0",
                               "Probe")) {
    fuzz::Fail("entry refused");
  }
  CDacsDevice dacs;
  dacs.Configure(entry);
  device->Arm(reply);
  FUZZ_CHECK(dacs.Connect() == CDacsDevice::kConnectOk, "connect");
  const int code = dacs.Sample();
  dacs.CloseSocket();
  device->WaitServed();

  const int expected = ExpectedCode(reply);
  if (expected >= 0) {
    FUZZ_CHECK(code == expected, std::to_string(code) + " for " + reply);
  } else {
    FUZZ_CHECK(code == CDacsDevice::kSampleOk || code == CDacsDevice::kSampleNotANumber,
               std::to_string(code) + " for " + reply);
    if (code == CDacsDevice::kSampleOk) {
      const std::string text = reply.substr(0, reply.size() - 4);
      float value = 0.0f;
      FUZZ_CHECK(std::sscanf(text.c_str(), "%f", &value) == 1, reply);
      FUZZ_CHECK(dacs.GetStatus().value == value, reply);
    }
  }
  return 0;
}
