// Printer status over real CUPS code in SNMP mode: the queue prints through
// CUPS's own socket backend to a printer on 127.0.0.1 (a thread of the
// test that takes the job's bytes, or stops taking them), and the backend
// answers the raster filter's SNMP requests from net-snmp's snmpd, whose
// pass script serves the status code, the panel text and the supply
// records from files the test writes. A paper-out code set while the
// printer holds the job must show as the queue's state reason.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

const char kStatusOid[] = ".1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0";

// A printer on a TCP port of 127.0.0.1 that takes every byte of a job, or,
// while it is held, only a trickle of them (a printer short of paper). It
// never stops taking bytes altogether: CUPS's socket backend then waits in a
// write to the printer and answers no side-channel request.
class FakePrinter {
 public:
  ~FakePrinter() { Stop(); }

  // 9100 when it is free, else another port.
  bool Start() {
    for (int port : {9100, 0}) {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // A small window, so that a held job soon slows its sender.
      int small = 4096;
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      socklen_t len = sizeof addr;
      if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          listen(listener_, 8) == 0 &&
          getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
        return true;
      }
      close(listener_);
    }
    return false;
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

  int port() const { return port_; }
  void Hold(bool hold) { held_ = hold; }
  long received() const { return received_; }

 private:
  // Bytes a held printer takes from each connection per tick of 20 ms.
  static constexpr std::size_t kTrickle = 4096;

  void Run() {
    std::vector<int> connections;
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      for (int fd : connections) fds.push_back({fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back(fd);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        ssize_t n = read(fds[i].fd, buf, held_ ? kTrickle : sizeof buf);
        if (n > 0) {
          received_ += n;
        } else {
          close(fds[i].fd);
          std::erase(connections, fds[i].fd);
        }
      }
      if (held_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : connections) close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, held_{false};
  std::atomic<long> received_{0};
};

// True when nothing holds UDP port 161 of 127.0.0.1.
bool SnmpPortFree() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(161);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// snmpd on 127.0.0.1:161 with a configuration of its own only, and a pass
// script for the printer's objects that notes each request it answers.
class Agent {
 public:
  explicit Agent(const std::string& dir) : dir_(dir) {}
  ~Agent() { e2e::StopDaemon(pid_); }

  ::testing::AssertionResult Start() {
    // A persistent pass script: snmpd keeps the answers of a plain one for
    // a while, and the status must change during a job.
    std::filesystem::copy_file(FixturePath("e2e/printer-agent.sh"), dir_ + "/pass.sh");
    chmod((dir_ + "/pass.sh").c_str(), 0755);
    Set(10001, "READY");
    std::ofstream(dir_ + "/snmpd.conf")
        << "agentaddress udp:127.0.0.1:161\n"
           "rocommunity public 127.0.0.1\n"
           "pass_persist .1.3.6.1.4.1.7461 /bin/sh "
        << dir_ << "/pass.sh\npass_persist .1.3.6.1.2.1.43 /bin/sh " << dir_ << "/pass.sh\n";
    const std::string log = dir_ + "/snmpd.log";
    pid_ = e2e::StartDaemon({"/usr/sbin/snmpd", "-f", "-C", "-c", dir_ + "/snmpd.conf", "-Lf", log,
                             "--persistentDir=" + dir_, "--noPersistentLoad=1"},
                            dir_ + "/snmpd.out");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (ReadFile(log).find("NET-SNMP version") != std::string::npos)
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "snmpd did not start:\n"
                                         << ReadFile(log) << ReadFile(dir_ + "/snmpd.out");
  }

  // The printer's condition from now on (each file replaced whole).
  void Set(int code, const std::string& panel) {
    for (const auto& [name, value] :
         {std::pair{"code", std::to_string(code)}, std::pair{"panel", panel}}) {
      std::ofstream(dir_ + "/" + name + ".new") << value << "\n";
      std::rename((dir_ + "/" + name + ".new").c_str(), (dir_ + "/" + name).c_str());
    }
  }

  // How often the status code has been asked for.
  int StatusReads() const {
    std::istringstream in(ReadFile(dir_ + "/requests"));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == std::string("get ") + kStatusOid;
    return n;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

bool HasReason(const e2e::Scheduler& cupsd, const std::string& queue, const std::string& reason) {
  e2e::Attributes a = cupsd.PrinterAttributes(queue);
  const auto& reasons = a["printer-state-reasons"];
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

std::string Reasons(const e2e::Scheduler& cupsd, const std::string& queue) {
  std::string all;
  e2e::Attributes a = cupsd.PrinterAttributes(queue);
  for (const std::string& r : a["printer-state-reasons"]) all += r + " ";
  return all;
}

template <typename F>
bool WaitFor(F condition, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// Two pages of noise: printer data that does not shrink, much more than the
// connection holds, so that a held printer holds up the filter.
std::string NoiseJob() {
  std::vector<Page> pages;
  std::mt19937 random(7);
  for (int i = 0; i < 2; ++i) {
    cups_page_header2_t h = MakeHeader(5100, 6600, 1, 600);
    h.PageSize[0] = 612;
    h.PageSize[1] = 792;
    pages.push_back(MakePage(h, [&](unsigned, unsigned) -> unsigned char { return random() & 1; }));
  }
  return WriteRaster(pages);
}

}  // namespace

TEST(SnmpStatus, PaperOutDuringAJobBecomesTheQueuesReason) {
  if (std::string missing =
          e2e::MissingPrerequisite({"/usr/sbin/snmpd", "/usr/lib/cups/backend/socket"});
      !missing.empty())
    GTEST_SKIP() << missing;
  if (!SnmpPortFree())
    GTEST_SKIP() << "UDP port 161 of 127.0.0.1 is taken (a system snmpd?): the socket backend "
                    "asks the printer's address on that port only";

  const std::string dir = e2e::TestDir();
  Agent agent(dir);
  if (::testing::AssertionResult started = agent.Start(); !started)
    GTEST_SKIP() << "snmpd cannot run here: " << started.message();
  FakePrinter printer;
  ASSERT_TRUE(printer.Start());
  e2e::Package package;
  ASSERT_TRUE(e2e::InstallPackage(dir + "/install", &package));
  e2e::Scheduler cupsd(dir + "/cups");
  cupsd.UsePackage(package);
  ASSERT_TRUE(cupsd.Start());

  // Two queues of one printer: the PPD as installed, with the reason of the
  // empty keyword, and the same PPD without it.
  const std::string uri = "socket://127.0.0.1:" + std::to_string(printer.port());
  const std::string ppd = package.Ppd("tarsel-selda-5200.ppd");
  const std::string withoutEmpty = dir + "/without-empty.ppd";
  {
    std::istringstream in(ReadFile(ppd));
    std::ofstream out(withoutEmpty);
    for (std::string line; std::getline(in, line);)
      if (line != "*cupsIPPReason: \"\"") out << line << "\n";
  }
  ASSERT_EQ(cupsd.AddQueue("laser", uri, ppd), "");
  ASSERT_EQ(cupsd.AddQueue("plain", uri, withoutEmpty), "");
  const std::string job = dir + "/noise.ras";
  std::ofstream(job, std::ios::binary) << NoiseJob();

  // Starts a job that the printer holds up.
  auto submit = [&](const std::string& queue) {
    printer.Hold(true);
    std::string error;
    int id =
        cupsd.Submit(queue, {"-o", "document-format=application/vnd.cups-raster", job}, &error);
    EXPECT_GT(id, 0) << error;
    return id;
  };
  auto finish = [&](int id) {
    printer.Hold(false);
    e2e::JobState state = cupsd.WaitForJob(id, 60);
    EXPECT_EQ(state.state, IPP_JSTATE_COMPLETED) << state.message << cupsd.LogExcerpt();
  };

  {
    SCOPED_TRACE("60148 on the installed PPD");
    long before = printer.received();
    int id = submit("laser");
    ASSERT_TRUE(WaitFor([&] { return printer.received() > before; }, 30)) << cupsd.LogExcerpt();
    agent.Set(60148, "PAPER OUT");
    EXPECT_TRUE(WaitFor([&] { return HasReason(cupsd, "laser", "media-empty-warning"); }, 20))
        << Reasons(cupsd, "laser") << cupsd.LogExcerpt();
    agent.Set(10001, "READY");
    finish(id);
    // The printer was ready again before the job ended.
    EXPECT_FALSE(HasReason(cupsd, "laser", "media-empty-warning")) << Reasons(cupsd, "laser");
  }

  // 41000 (no paper in the multi-purpose tray) means paper out only to a
  // queue whose PPD has the reason of the empty keyword.
  agent.Set(41000, "LOAD PAPER");
  {
    SCOPED_TRACE("41000 without the empty keyword");
    const int reads = agent.StatusReads();
    int id = submit("plain");
    ASSERT_TRUE(WaitFor([&] { return agent.StatusReads() > reads; }, 30)) << cupsd.LogExcerpt();
    // The filter's report of what it read reaches the queue in moments.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(HasReason(cupsd, "plain", "media-empty-warning")) << Reasons(cupsd, "plain");
    finish(id);
  }
  {
    SCOPED_TRACE("41000 with the empty keyword");
    int id = submit("laser");
    EXPECT_TRUE(WaitFor([&] { return HasReason(cupsd, "laser", "media-empty-warning"); }, 20))
        << Reasons(cupsd, "laser") << cupsd.LogExcerpt();
    agent.Set(10001, "READY");
    finish(id);
  }
}
