// The HTTP notification server under a burst of posts, in process on 127.0.0.1: the project's
// CHttpServer with its relay queue, beside a minimal server of this benchmark that sends the
// same reply bytes (a thread per connection, answering from memory).
//
// Each load is 50 clients at once, each posting 40 forms one after another (a new connection
// per post, read to its close). Prints for each run the posts per second, the posts that got
// no 200 reply, and the median and 99th percentile from connect to the reply's end:
//   1. the minimal server;
//   2. the project, /other.php (relays nothing); the ratio to 1 (target: at least 25 %);
//   3. the project, /notify.php, with a mail server that holds each answer to the end of the
//      data for 1 s, and how long the relay workers take to drain the burst (target: every
//      mail arrived within 90 s of the first post);
//   4. the project, /notify.php, with a fast mail server, and the time from each post to its
//      mail's arrival (median, 99th percentile, slowest).
//
//   relay_bench [clients, default 50] [posts per client, default 40]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/http_server.h"
#include "server/mail_and_voice_relays.h"
#include "server/relay_queue.h"
#include "shared/smtp_settings.h"
#include "tests/fixtures/smtp_test_server.h"
#include "tests/fixtures/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string Form(int n) {
  return "to=ops%40example.com&subj=Bench&body=bench%20" + std::to_string(n) + "%20end";
}

std::string Request(const std::string& path, const std::string& form) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(form.size()) +
         "\r\n\r\n" + form;
}

// One post on a new connection, read to its close; true when the 200 reply came.
bool Post(int port, const std::string& request) {
  auto socket = platform::Socket::CreateTcp();
  if (!socket) return false;
  const auto address = platform::SocketAddress::Loopback(static_cast<uint16_t>(port));
  if (!socket->ConnectWithTimeout(address, 10s).ok()) return false;
  if (!socket->SendAll(request, 10s).ok()) return false;
  std::string reply;
  char buffer[256];
  while (true) {
    const platform::IoResult got = socket->ReceiveWithTimeout(buffer, sizeof buffer, 10s);
    if (!got.ok() || got.bytes == 0) break;
    reply.append(buffer, got.bytes);
  }
  return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

struct LoadResult {
  double seconds = 0;
  int answered = 0;
  int lost = 0;
  std::vector<double> reply_ms;
  std::vector<Clock::time_point> posted;  // by form number
};

LoadResult RunLoad(int port, const std::string& path, int clients, int per_client) {
  LoadResult result;
  const int total = clients * per_client;
  result.posted.resize(static_cast<std::size_t>(total));
  std::vector<double> reply_ms(static_cast<std::size_t>(total), -1);
  std::atomic<int> answered{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) {
    threads.emplace_back([&, client] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < per_client; ++i) {
        const int n = client * per_client + i;
        const std::string request = Request(path, Form(n));
        const auto began = Clock::now();
        result.posted[static_cast<std::size_t>(n)] = began;
        if (Post(port, request)) {
          ++answered;
          reply_ms[static_cast<std::size_t>(n)] =
              std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        }
      }
    });
  }
  const auto began = Clock::now();
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  result.answered = answered.load();
  result.lost = total - result.answered;
  for (double ms : reply_ms) {
    if (ms >= 0) result.reply_ms.push_back(ms);
  }
  return result;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[at];
}

void Print(const char* name, const LoadResult& result) {
  std::printf("%-44s %9.0f posts/s  lost %4d  reply median %7.1f ms  p99 %7.1f ms\n", name,
              result.answered / result.seconds, result.lost, Percentile(result.reply_ms, 0.5),
              Percentile(result.reply_ms, 0.99));
}

// A server that reads one request, answers kReply from memory and closes: one thread per
// connection, the listen backlog as large as the system allows.
class MinimalHttpServer {
 public:
  MinimalHttpServer() {
    listener_ = platform::Listener::Open(platform::SocketAddress::Loopback(0), 4096);
    if (listener_) acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~MinimalHttpServer() {
    stop_.store(true);
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& thread : connections_) thread.join();
  }
  int port() const { return listener_ ? listener_->port() : 0; }

 private:
  void AcceptLoop() {
    while (!stop_.load()) {
      if (!listener_->Wait(100ms).readable) continue;
      while (auto socket = listener_->Accept()) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back(Serve, std::move(*socket));
      }
    }
  }

  static void Serve(platform::Socket socket) {
    std::string request;
    char buffer[1024];
    while (true) {
      const std::size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::atoi(&request[at + 16]);
        if (request.size() >= end + 4 + length) break;
      }
      const platform::IoResult got = socket.ReceiveWithTimeout(buffer, sizeof buffer, 10s);
      if (!got.ok() || got.bytes == 0) return;
      request.append(buffer, got.bytes);
    }
    socket.SendAll(std::string(kReply), 10s);
    platform::CloseGracefully(std::move(socket));
  }

  std::optional<platform::Listener> listener_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// The project's HTTP server and relay queue on 127.0.0.1, relaying mail to `smtp_port`.
class ProjectServer {
 public:
  explicit ProjectServer(int smtp_port) {
    CSmtpSettings::Instance().Set("", "", "127.0.0.1", "alarm@example.com", false, smtp_port);
    queue_.Start();
    http_.Start();
  }
  ~ProjectServer() {
    http_.Stop();
    queue_.Stop();
  }
  int port() const { return http_.GetListeningPort(); }
  RelayQueue& queue() { return queue_; }

 private:
  static CServer::Tuning Loopback() {
    CServer::Tuning tuning;
    tuning.loopback_only = true;
    return tuning;
  }

  MailAndVoiceRelays relays_{[this] { return queue_.IsStopping(); }};
  RelayQueue queue_{&relays_};
  CHttpServer http_{0, &queue_, Loopback()};
};

// Records when each mail arrives at `smtp`, in arrival order, until `expected` have or none
// has come for `idle_bound`.
std::vector<Clock::time_point> WatchArrivals(const testing_support::SmtpTestServer& smtp,
                                             std::size_t expected, Clock::duration idle_bound) {
  std::vector<Clock::time_point> arrivals;
  auto last_progress = Clock::now();
  while (arrivals.size() < expected && Clock::now() - last_progress < idle_bound) {
    const std::size_t count = smtp.MessageCount();
    if (count > arrivals.size()) last_progress = Clock::now();
    while (arrivals.size() < count) arrivals.push_back(Clock::now());
    std::this_thread::sleep_for(1ms);
  }
  return arrivals;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int per_client = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  const int total = clients * per_client;
  testing_support::TempHome home;
  std::printf("%d clients x %d posts, a new connection per post\n", clients, per_client);

  double minimal_rate = 0;
  {
    MinimalHttpServer minimal;
    const LoadResult result = RunLoad(minimal.port(), "/other.php", clients, per_client);
    Print("minimal server, /other.php", result);
    minimal_rate = result.answered / result.seconds;
  }
  {
    ProjectServer project(1);
    const LoadResult result = RunLoad(project.port(), "/other.php", clients, per_client);
    Print("project, /other.php", result);
    std::printf("  project / minimal: %.1f %% (target: at least 25 %%, none lost)\n",
                100.0 * (result.answered / result.seconds) / minimal_rate);
  }
  {
    testing_support::SmtpTestServer::Options slow;
    slow.data_delay_seconds = 1;
    testing_support::SmtpTestServer smtp(slow);
    ProjectServer project(smtp.port());
    std::vector<Clock::time_point> arrivals;
    std::thread watcher([&] { arrivals = WatchArrivals(smtp, total, 20s); });
    const auto began = Clock::now();
    const LoadResult result = RunLoad(project.port(), "/notify.php", clients, per_client);
    Print("project, /notify.php, mail server 1 s per DATA", result);
    std::printf("  by the last reply: %zu mails arrived, %zu forms queued\n", smtp.MessageCount(),
                project.queue().QueuedCount());
    watcher.join();
    const double drained =
        arrivals.empty() ? 0 : std::chrono::duration<double>(arrivals.back() - began).count();
    std::printf(
        "  drained: %zu of %d mails arrived, the last %.1f s after the first post (%d relay "
        "workers; target: all within 90 s)\n",
        arrivals.size(), total, drained, RelayQueue::kWorkers);
  }
  {
    testing_support::SmtpTestServer smtp({});
    ProjectServer project(smtp.port());
    std::vector<Clock::time_point> arrivals;
    std::thread watcher([&] { arrivals = WatchArrivals(smtp, total, 20s); });
    const LoadResult result = RunLoad(project.port(), "/notify.php", clients, per_client);
    watcher.join();
    Print("project, /notify.php, fast mail server", result);
    const auto mails = smtp.Messages();
    const std::regex number("bench (\\d+) end");
    std::vector<double> arrival_ms;
    for (std::size_t i = 0; i < mails.size() && i < arrivals.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(mails[i].data, match, number)) continue;
      const auto posted = result.posted[static_cast<std::size_t>(std::stoi(match[1]))];
      arrival_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - posted).count());
    }
    std::printf(
        "  post to arrival: %zu of %d mails, median %.0f ms, p99 %.0f ms, slowest %.0f ms\n",
        arrival_ms.size(), total, Percentile(arrival_ms, 0.5), Percentile(arrival_ms, 0.99),
        Percentile(arrival_ms, 1.0));
  }
  return 0;
}
