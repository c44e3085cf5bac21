// Helpers of the channel tests: the status records reset between tests,
// standard error captured, a back channel on a real pipe, and a backend on
// the other end of a real socketpair that answers side-channel requests from
// a script, each answer after its own delay.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/output.h"
#include "statuslib/backchannel.h"
#include "statuslib/pjlreply.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"
#include "tests/support/program.h"

namespace channeltest {

// Fresh records, no channels, no queue environment.
inline void ResetAll() {
  gStatus = DeviceStatus{};
  for (int& l : gLowLevel) l = -1;
  gEncodingNum = 0;
  gGetStatusMode = 0;
  gModelInfo = ModelInfo{};
  BackChannelReplies().Reset();
  SetBackChannelDescriptor(-1);
  SetSideChannelDescriptor(-1);
  ResetSideChannelForTest();
  for (const char* name : {"PPD", "SOFTWARE", "DEVICE_URI"}) unsetenv(name);
}

// What fn writes to standard error.
template <typename Fn>
std::string CaptureStderr(Fn fn) {
  int saved = dup(2);
  char path[] = "/tmp/tarsel-stderr-XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  dup2(fd, 2);
  fn();
  dup2(saved, 2);
  close(saved);
  std::string err = testsupport::ReadFromStart(fd);
  close(fd);
  return err;
}

inline double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A back channel on a pipe: the printer writes, the library reads.
struct BackChannelPipe {
  int read = -1, write = -1;
  explicit BackChannelPipe(bool nonBlocking = true) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    read = fds[0];
    write = fds[1];
    if (nonBlocking) fcntl(read, F_SETFL, fcntl(read, F_GETFL) | O_NONBLOCK);
    SetBackChannelDescriptor(read);
  }
  ~BackChannelPipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  void Send(const std::string& bytes) const {
    if (::write(write, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
  }
  // What is still waiting in the pipe.
  std::string Rest() const {
    std::string rest;
    char buf[4096];
    for (;;) {
      pollfd p{read, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) break;
      rest.append(buf, static_cast<std::size_t>(n));
    }
    return rest;
  }
};

// One side-channel message: command, status, 2-byte length, data.
inline std::string Message(int command, int status, const std::string& data) {
  std::string m;
  m += static_cast<char>(command);
  m += static_cast<char>(status);
  m += static_cast<char>((data.size() >> 8) & 0xFF);
  m += static_cast<char>(data.size() & 0xFF);
  return m + data;
}

// The backend's answer to an SNMP get: the object as backends write it (with
// a leading dot), a zero byte, the value.
inline std::string SnmpAnswer(const std::string& oid, const std::string& value,
                              int command = CUPS_SC_CMD_SNMP_GET) {
  return Message(command, CUPS_SC_STATUS_OK, "." + oid + std::string(1, '\0') + value);
}

struct Request {
  int command = 0;
  std::string data;  // for SNMP the object asked for, without its zero byte
};

struct Reply {
  int delayMs = 0;    // after the request arrived
  std::string bytes;  // written in one write: one message, several, or a part
};

// The backend's end of a side channel. `script` answers each request with
// replies sent after their delays (possibly after later requests' replies).
class Backend {
 public:
  using Script = std::function<std::vector<Reply>(const Request&)>;

  explicit Backend(Script script) : script_(std::move(script)) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    ours_ = fds[0];
    theirs_ = fds[1];
    fcntl(ours_, F_SETFL, fcntl(ours_, F_GETFL) | O_NONBLOCK);
    SetSideChannelDescriptor(ours_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Backend() {
    stop_ = true;
    thread_.join();
    if (ours_ >= 0) close(ours_);
    if (theirs_ >= 0) close(theirs_);
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The backend goes away: its end is closed.
  void Vanish() {
    stop_ = true;
    thread_.join();
    close(theirs_);
    theirs_ = -1;
    thread_ = std::thread([] {});
  }

 private:
  void Run() {
    std::string in;
    struct Due {
      double at;
      std::string bytes;
    };
    std::vector<Due> due;
    while (!stop_) {
      pollfd p{theirs_, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        char buf[4096];
        ssize_t n = read(theirs_, buf, sizeof buf);
        if (n > 0) in.append(buf, static_cast<std::size_t>(n));
      }
      while (in.size() >= 4) {
        std::size_t length =
            (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
        if (in.size() < 4 + length) break;
        Request r{static_cast<unsigned char>(in[0]), in.substr(4, length)};
        if (!r.data.empty() && r.data.back() == '\0') r.data.pop_back();
        in.erase(0, 4 + length);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(r);
        }
        for (Reply& reply : script_(r))
          due.push_back({Seconds() + reply.delayMs / 1000.0, std::move(reply.bytes)});
      }
      const double now = Seconds();
      for (std::size_t i = 0; i < due.size();) {
        if (due[i].at <= now) {
          send(theirs_, due[i].bytes.data(), due[i].bytes.size(), MSG_NOSIGNAL);
          due.erase(due.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
  }

  Script script_;
  int ours_ = -1, theirs_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace channeltest
