// simpeer: a stand-in filter for the simulator's tests. It runs the steps
// given as arguments in order and reports what it saw on standard error, one
// line per step, texts quoted as the simulator's log quotes them.
//
//   write TEXT        writes TEXT (with \e \r \n \f \xHH escapes) to standard output
//   fill N            writes N bytes of '.' to standard output
//   back MS           reads descriptor 3 for MS ms:          back "<bytes>"
//   side MS           reads descriptor 4 for MS ms:          side-read "<bytes>" per read
//   sc-send CMD DATA  writes a side-channel request (CMD a name or number, DATA escaped)
//   bidi TIMEOUT      libcups GET_BIDI request:   bidi STATUS, with LENGTH "<data>" when OK
//   snmp OID TIMEOUT  libcups SNMP get:                       snmp STATUS "<value>"
//   walk OID TIMEOUT  libcups SNMP walk: walk "<oid>" "<value>" per object, walk-end STATUS
//   sleep MS
//   fds               fd N KIND [nonblocking] for every open descriptor below 64
//   env NAME          env NAME "<value>" or env NAME unset
//   stdin             reads standard input to its end:       stdin "<bytes>"
//   exit N            exits with N
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/printersim/text.h"
#include "tools/printersim/wire.h"

namespace {

using printersim::Escape;

void Report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string Quoted(std::string_view bytes) {
  return "\"" + Escape(bytes) + "\"";
}

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(99);
    done += static_cast<std::size_t>(n);
  }
}

// Reads `fd` until `ms` have passed; each read's bytes go to `chunk`.
template <typename F>
void ReadFor(int fd, long long ms, F chunk) {
  long long end = NowMs() + ms;
  for (long long left; (left = end - NowMs()) > 0;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    chunk(std::string(buf, static_cast<std::size_t>(n)));
  }
}

std::string Unescaped(const char* text) {
  std::string out, error;
  if (!printersim::Unescape(text, &out, &error)) {
    Report("bad text: " + error);
    std::exit(98);
  }
  return out;
}

void WalkObject(const char* oid, const char* data, int length, void*) {
  Report(std::string("walk ") + Quoted(oid) + " " + Quoted(std::string(data, length)));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    auto arg = [&]() -> const char* {
      if (i + 1 >= argc) {
        Report("missing argument of " + op);
        std::exit(97);
      }
      return argv[++i];
    };
    if (op == "write") {
      WriteAll(Unescaped(arg()));
    } else if (op == "fill") {
      WriteAll(std::string(std::strtoul(arg(), nullptr, 10), '.'));
    } else if (op == "back") {
      std::string all;
      ReadFor(3, std::atoll(arg()), [&](const std::string& c) { all += c; });
      Report("back " + Quoted(all));
    } else if (op == "side") {
      ReadFor(4, std::atoll(arg()), [](const std::string& c) { Report("side-read " + Quoted(c)); });
    } else if (op == "sc-send") {
      int command = printersim::SideCommandFromName(arg());
      std::string message = printersim::EncodeSide(command, 0, Unescaped(arg()));
      if (write(4, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
        Report("sc-send failed");
    } else if (op == "bidi") {
      char data[16] = {};
      int length = sizeof data;
      cups_sc_status_t status =
          cupsSideChannelDoRequest(CUPS_SC_CMD_GET_BIDI, data, &length, std::atof(arg()));
      Report("bidi " + printersim::SideStatusName(status) +
             (status == CUPS_SC_STATUS_OK
                  ? " " + std::to_string(length) + " " + Quoted(std::string(data, length))
                  : ""));
    } else if (op == "snmp") {
      const char* oid = arg();
      char data[2048] = {};
      int length = sizeof data;
      cups_sc_status_t status = cupsSideChannelSNMPGet(oid, data, &length, std::atof(arg()));
      Report("snmp " + printersim::SideStatusName(status) + " " +
             Quoted(std::string(data, status == CUPS_SC_STATUS_OK ? length : 0)));
    } else if (op == "walk") {
      const char* oid = arg();
      cups_sc_status_t status = cupsSideChannelSNMPWalk(oid, std::atof(arg()), WalkObject, nullptr);
      Report("walk-end " + printersim::SideStatusName(status));
    } else if (op == "sleep") {
      usleep(static_cast<useconds_t>(std::atol(arg()) * 1000));
    } else if (op == "fds") {
      for (int fd = 0; fd < 64; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) continue;
        const char* kind = S_ISFIFO(st.st_mode)   ? "pipe"
                           : S_ISSOCK(st.st_mode) ? "socket"
                           : S_ISREG(st.st_mode)  ? "file"
                                                  : "other";
        bool nonblocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
        Report("fd " + std::to_string(fd) + " " + kind + (nonblocking ? " nonblocking" : ""));
      }
    } else if (op == "env") {
      const char* name = arg();
      const char* value = std::getenv(name);
      Report(std::string("env ") + name + " " + (value ? Quoted(value) : "unset"));
    } else if (op == "stdin") {
      std::string all;
      char buf[4096];
      ssize_t n;
      while ((n = read(0, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
      Report("stdin " + Quoted(all));
    } else if (op == "exit") {
      return std::atoi(arg());
    } else {
      Report("unknown step " + op);
      return 96;
    }
  }
  return 0;
}
