// Back and side channels that misbehave behind the real filters: a printer
// that floods the back channel, a backend that never answers or answers each
// request late, and PJL read timeouts that are no numbers. Each job ends in
// bounded time and memory with the printer data it would have had anyway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/program.h"
#include "tests/support/raster_writer.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kUel = "\x1b%-12345X";
const std::string kMonoOn = kUel +
                            "@PJL\n@PJL DINQUIRE STRINGCODESET\r\n@PJL INQUIRE LANG\r\n@PJL INFO "
                            "STATUS\n@PJL USTATUS DEVICE=ON \n" +
                            kUel;
const std::string kOff = kUel + "@PJL\n@PJL USTATUS DEVICE=OFF \n" + kUel;

// Writes `total` bytes of `unit` over and over into a FIFO from a thread, as
// a printer that never stops talking, until the reader goes away.
class Flood {
 public:
  Flood(const std::string& unit, std::size_t total) : path_(TempDir() + "/back") {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    thread_ = std::thread([this, unit, total] { Run(unit, total); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Path() const { return path_; }
  std::size_t Written() const { return written_; }

 private:
  void Run(const std::string& unit, std::size_t total) {
    int fd = -1;
    // A writer opening without a reader fails at once; the simulator opens
    // the reading end when it starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fd < 0 && !stop_ && std::chrono::steady_clock::now() < deadline) {
      fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    std::string chunk;
    while (chunk.size() < 65536) chunk += unit;
    while (written_ < total) {
      const std::size_t n = std::min(chunk.size(), total - written_);
      const ssize_t w = write(fd, chunk.data(), n);
      if (w <= 0) break;  // the reader is gone
      written_ += static_cast<std::size_t>(w);
    }
    close(fd);
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> written_{0};
  std::thread thread_;
};

struct SimRun {
  RunResult result;
  std::string printer;
  std::string log;
};

// Runs `filter` through the printer simulator with the command filter's
// bundle below a TARSEL_ROOT of its own.
SimRun RunThroughPrinter(const std::string& filter, const std::string& scenario,
                         const std::string& input, const std::string& ppd,
                         const std::string& deviceUri,
                         const std::vector<std::string>& simOptions = {}) {
  const std::string dir = TempDir();
  const std::string filterDir = dir + "/Library/Printers/Tarsel/Filter";
  std::filesystem::create_directories(filterDir);
  std::filesystem::create_directory_symlink(
      std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle",
      filterDir + "/commandtovesk.bundle");
  std::ofstream(dir + "/printer.scn") << scenario;
  std::ofstream(dir + "/input", std::ios::binary) << input;
  RunOptions run;
  run.program = BinPath("printersim");
  run.args = {"--save",  dir + "/printer.prn", "--log",     dir + "/printer.log",
              "--input", dir + "/input",       "--timeout", "100"};
  run.args.insert(run.args.end(), simOptions.begin(), simOptions.end());
  run.args.push_back(dir + "/printer.scn");
  run.args.push_back("--");
  run.args.push_back(BinPath(filter));
  for (const std::string& arg : FilterArgs()) run.args.push_back(arg);
  run.env = {
      {"PPD", ppd}, {"DEVICE_URI", deviceUri}, {"SOFTWARE", "CUPS/2.4"}, {"TARSEL_ROOT", dir}};
  run.channels = false;
  run.timeoutSeconds = 120;
  SimRun sim;
  sim.result = RunProgram(run);
  sim.printer = ReadFile(dir + "/printer.prn");
  sim.log = ReadFile(dir + "/printer.log");
  return sim;
}

std::string CommandPpd() {
  return FixturePath("commandfilter/cmd-mono6.ppd");
}

jobdecode::Job Decode(const std::string& out) {
  try {
    return jobdecode::DecodeJob(
        std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  } catch (const jobdecode::DecodeError& e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

// A two-page raster job with something on each page.
std::string TwoPages() {
  cups_page_header2_t h = MakeHeader(256, 64, 8, 600);
  Page page = MakePage(h, [](unsigned x, unsigned y) { return (x + y) % 7 == 0 ? 255 : 0; });
  return WriteRaster({page, page});
}

}  // namespace

TEST(BackChannelBounds, FloodsOfRepliesAreReadInBoundedTimeAndMemory) {
  signal(SIGPIPE, SIG_IGN);
  const std::size_t kHundredMegabytes = 100u << 20;
  const std::size_t kEndless = SIZE_MAX;  // until the job has ended
  const std::string ready =
      "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";
  // Bytes that are no reply: no line end, no form feed.
  const std::string noise(997, 'Z');
  const std::string inquiry =
      "PJLBidirectional -PJLCommand=\"@PJL INQUIRE COPIES\" -TimeOut=\"1\" -OutputPath=\"OUT\"\n";
  const std::string inquirySent = kUel + "@PJL\n@PJL INQUIRE COPIES\n" + kUel;
  struct Case {
    const char* what;
    std::string unit;
    std::size_t total;
    std::string commands;
    std::string printer;
    double minSeconds;
  } cases[] = {
      // The report reads what it needs; the rest stays in the channel.
      {"a supply report while the printer repeats its status", ready, kHundredMegabytes,
       "ReportLevels\n", kMonoOn + kOff, 2.0},
      // The stale data before the inquiry is discarded: all of it, or what
      // comes within 2 s; then the answer is awaited for its second.
      {"an inquiry after 100 MB of noise", noise, kHundredMegabytes, inquiry, inquirySent, 0.0},
      {"an inquiry while noise never ends", noise, kEndless, inquiry, inquirySent, 3.0},
  };
  for (Case& c : cases) {
    const std::string out = TempDir() + "/answer.txt";
    if (const std::size_t at = c.commands.find("OUT"); at != std::string::npos)
      c.commands.replace(at, 3, out);
    Flood flood(c.unit, c.total);
    SimRun sim =
        RunThroughPrinter("commandtovesk", "bidi 1\n", c.commands, CommandPpd(),
                          "usb://Tarsel/Mono?serial=1", {"--back-channel", "file:" + flood.Path()});
    EXPECT_EQ(sim.result.exitStatus, 0) << c.what << "\n" << sim.result.err.substr(0, 2000);
    EXPECT_EQ(sim.printer, c.printer) << c.what << "\n" << sim.log;
    // The answer never came: no file.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    EXPECT_GE(sim.result.seconds, c.minSeconds) << c.what;
    EXPECT_LT(sim.result.seconds, c.minSeconds + 10.0) << c.what;
    if (!kSanitized) {
      EXPECT_LT(sim.result.maxRssKb, 64 * 1024) << c.what;
    }
  }
}

TEST(SideChannelBounds, ABackendThatNeverAnswersOrAnswersLate) {
  // A socket queue: SNMP mode once the backend answers the bidi question.
  const std::string raster = TwoPages();
  const std::string ppd = TempFile(ReadFile(FixturePath("gray.ppd")) +
                                       "*cupsCommands: \"Clean PrintSelfTestPage ReportLevels\"\n",
                                   ".ppd");
  const std::string codeOid = "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0";
  const std::string textOid = "1.3.6.1.2.1.43.16.5.1.2.1.1";
  struct Case {
    const char* what;
    std::string scenario;
    int jam;            // the jam is reported: 1 yes, 0 no, -1 either
    double minSeconds;  // the waits for answers that never come
  } cases[] = {
      {"a jam answered at once", "bidi 0\nstatus 40022 \"PAPER JAM\"\n", 1, 0},
      // The filter waits 5 s for the answer, then prints without a status exchange.
      {"no answer to the bidi question", "bidi none\nstatus 40022 \"PAPER JAM\"\n", 0, 5.0},
      {"no SNMP answer",
       "bidi 0\nsnmp " + codeOid + " none\nsnmp " + textOid + " none\nsnmp-unknown none\n", 0, 0},
      // Each answer comes after its request has given up, while the next
      // request waits: every request finds the previous one's answer (or,
      // on a slow machine, none). The job is neither held nor harmed.
      {"every answer late",
       "bidi 0\nstatus 40022 \"PAPER JAM\"\nsnmp " + codeOid + " delay=2500 40022\nsnmp " +
           textOid + " delay=2500 \"PAPER JAM\"\n",
       -1, 0},
  };
  for (const Case& c : cases) {
    SimRun sim =
        RunThroughPrinter("rastertoselda", c.scenario, raster, ppd, "socket://printer.local");
    EXPECT_EQ(sim.result.exitStatus, 0) << c.what << "\n" << sim.result.err;
    EXPECT_EQ(Decode(sim.printer).pages.size(), 2u) << c.what;
    if (c.jam >= 0) {
      EXPECT_EQ(sim.result.err.find("STATE: +media-jam") != std::string::npos, c.jam == 1)
          << c.what << "\n"
          << sim.result.err << sim.log;
    }
    EXPECT_GE(sim.result.seconds, c.minSeconds) << c.what;
    EXPECT_LT(sim.result.seconds, c.minSeconds + 15.0) << c.what;
  }
}

TEST(PjlUtilityBounds, TimeoutsThatAreNoNumbersReadNothing) {
  // A read whose timeout is not a finite number of seconds waits for nothing
  // and stores nothing; the command of a bidirectional line is still sent.
  struct Case {
    const char* line;
    std::string printer;
  } cases[] = {
      {"PJLRead -TimeOut=\"nan\" -OutputPath=\"OUT\"", ""},
      {"PJLRead -TimeOut=\"inf\" -OutputPath=\"OUT\"", ""},
      {"PJLBidirectional -PJLCommand=\"@PJL INQUIRE COPIES\" -TimeOut=\"-inf\" -OutputPath=\"OUT\"",
       kUel + "@PJL\n@PJL INQUIRE COPIES\n" + kUel},
      {"PJLBidirectional -PJLCommand=\"@PJL INQUIRE COPIES\" -TimeOut=\"NaN\" -OutputPath=\"OUT\"",
       kUel + "@PJL\n@PJL INQUIRE COPIES\n" + kUel},
  };
  for (const Case& c : cases) {
    const std::string out = TempDir() + "/answer.txt";
    std::string line = c.line;
    line.replace(line.find("OUT"), 3, out);
    SimRun sim = RunThroughPrinter("commandtovesk", "bidi 1\ninquire COPIES 2\n", line + "\n",
                                   CommandPpd(), "usb://Tarsel/Mono?serial=1");
    EXPECT_EQ(sim.result.exitStatus, 0) << c.line << "\n" << sim.result.err;
    EXPECT_EQ(sim.printer, c.printer) << c.line << "\n" << sim.log;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.line;
    EXPECT_LT(sim.result.seconds, 5.0) << c.line;
  }
}
