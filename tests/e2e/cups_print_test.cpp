// Prints through a private CUPS scheduler the way a user's job reaches the
// printer: lpadmin makes a queue with the demo PPD, lp sends a raster job,
// cupsd runs rastertoselda and writes what it prints to a file device.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <thread>

#include "tests/support/program.h"
#include "tests/support/raster_writer.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kCupsd[] = "/usr/sbin/cupsd";
const char kCupsExec[] = "/usr/lib/cups/daemon/cups-exec";
const char kLpadmin[] = "/usr/sbin/lpadmin";
const char kLp[] = "/usr/bin/lp";

// Letter at 600 dpi with the demo PPD's 12-point imageable-area margins.
constexpr unsigned kWidth = 5100, kHeight = 6600;
constexpr long kRowBytes = (kWidth + 7) / 8;
// 12 points at 600 dpi is 100 pixels, less the printer's own 80: 3 bytes.
constexpr int kMarginBytes = 3;

void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << contents;
  chmod(path.c_str(), mode);
}

// The error lines and the last job lines (the filter's own included) of
// the scheduler's log, for a failure message.
std::string LogExcerpt(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::vector<std::string> jobLines;
  std::string errors, line;
  while (std::getline(in, line)) {
    if (line.starts_with("E ")) errors += line + "\n";
    if (line.find("] [Job ") != std::string::npos) jobLines.push_back(line);
  }
  std::string tail;
  std::size_t first = jobLines.size() > 60 ? jobLines.size() - 60 : 0;
  for (std::size_t i = first; i < jobLines.size(); ++i) tail += jobLines[i] + "\n";
  return "--- errors in " + path + ":\n" + errors + "--- last job lines:\n" + tail;
}

// A cupsd in the foreground, child of the test, with all its files in one
// folder; stopped (and reaped) by the destructor whatever happened.
class Scheduler {
 public:
  explicit Scheduler(const std::string& dir) : dir_(dir), socket_(dir + "/cups.sock") {}
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler() { Stop(); }

  const std::string& socket() const { return socket_; }
  std::string errorLog() const { return dir_ + "/error_log"; }

  // Writes the configuration and the ServerBin folder, starts cupsd and
  // waits until it accepts connections.
  ::testing::AssertionResult Start(const std::string& filter) {
    // Filters run as the unprivileged User (lp): every folder they reach
    // must be searchable, and CUPS runs only root-owned programs that no
    // one else may write.
    for (const char* sub :
         {"bin", "bin/filter", "bin/daemon", "root", "spool", "spool/tmp", "state", "cache"})
      fs::create_directories(dir_ + "/" + sub);
    chmod(dir_.c_str(), 0755);
    const fs::copy_options replace = fs::copy_options::overwrite_existing;
    fs::copy_file(BinPath(filter), dir_ + "/bin/filter/" + filter, replace);
    fs::copy_file(kCupsExec, dir_ + "/bin/daemon/cups-exec", replace);
    // A copy: an AppArmor profile for the system's cupsd would keep it out
    // of this folder.
    fs::copy_file(kCupsd, dir_ + "/bin/cupsd", replace);
    chmod((dir_ + "/bin/filter/" + filter).c_str(), 0755);
    chmod((dir_ + "/bin/daemon/cups-exec").c_str(), 0755);
    chmod((dir_ + "/bin/cupsd").c_str(), 0755);
    WriteFile(dir_ + "/cups-files.conf", "ServerRoot " + dir_ +
                                             "/root\n"
                                             "ServerBin " +
                                             dir_ +
                                             "/bin\n"
                                             "StateDir " +
                                             dir_ +
                                             "/state\n"
                                             "CacheDir " +
                                             dir_ +
                                             "/cache\n"
                                             "RequestRoot " +
                                             dir_ +
                                             "/spool\n"
                                             "TempDir " +
                                             dir_ +
                                             "/spool/tmp\n"
                                             "ErrorLog " +
                                             dir_ +
                                             "/error_log\n"
                                             "AccessLog " +
                                             dir_ +
                                             "/access_log\n"
                                             "PageLog " +
                                             dir_ +
                                             "/page_log\n"
                                             "Printcap " +
                                             dir_ +
                                             "/printcap\n"
                                             "SystemGroup root\n"
                                             "FileDevice Yes\n");
    // Only the socket in the folder: nothing listens on the network.
    WriteFile(dir_ + "/cupsd.conf",
              "LogLevel debug\n"
              "MaxLogSize 0\n"
              "Listen " +
                  socket_ +
                  "\n"
                  "Browsing Off\n"
                  "WebInterface No\n"
                  "<Policy default>\n"
                  "  <Limit All>\n"
                  "    Order deny,allow\n"
                  "  </Limit>\n"
                  "</Policy>\n");

    std::string daemon = dir_ + "/bin/cupsd", conf = dir_ + "/cupsd.conf",
                files = dir_ + "/cups-files.conf", out = dir_ + "/cupsd.out";
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return ::testing::AssertionFailure() << "fork failed";
    if (pid_ == 0) {
      // Dies with the test, even when the test itself is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      int null = open("/dev/null", O_RDONLY);
      int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      char* const argv[] = {const_cast<char*>("cupsd"),
                            const_cast<char*>("-f"),
                            const_cast<char*>("-c"),
                            conf.data(),
                            const_cast<char*>("-s"),
                            files.data(),
                            nullptr};
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                            const_cast<char*>("LANG=C"), nullptr};
      execve(daemon.c_str(), argv, envp);
      _exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ::testing::AssertionFailure() << "cupsd exited with status " << status << "\n"
                                             << ReadFile(out) << LogExcerpt(errorLog());
      }
      if (Accepts()) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "cupsd did not listen within 10 s\n"
                                         << LogExcerpt(errorLog());
  }

  bool Running() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  // SIGTERM, then SIGKILL when cupsd has not gone within 10 s.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "cupsd ignored SIGTERM for 10 s";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  bool Accepts() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
  }

  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

struct JobState {
  int state = 0;        // ipp_jstate_t, 0 when unknown
  std::string message;  // job-printer-state-message and reasons
};

// The job's state asked over IPP, as lpstat would.
JobState QueryJob(const std::string& socket, int jobId) {
  JobState result;
  std::unique_ptr<http_t, decltype(&httpClose)> http(
      httpConnect2(socket.c_str(), 631, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000,
                   nullptr),
      &httpClose);
  if (!http) return result;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               "ipp://localhost/printers/tarsel");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  std::unique_ptr<ipp_t, decltype(&ippDelete)> response(cupsDoRequest(http.get(), request, "/"),
                                                        &ippDelete);
  if (!response) return result;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
    result.state = ippGetInteger(a, 0);
  if (ipp_attribute_t* a =
          ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT))
    result.message = ippGetString(a, 0, nullptr);
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD))
    for (int i = 0; i < ippGetCount(a); ++i)
      result.message += std::string(" [") + ippGetString(a, i, nullptr) + "]";
  return result;
}

struct Rect {
  unsigned x0, y0, x1, y1;  // half-open
  bool Holds(unsigned x, unsigned y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Edges off byte boundaries and one rectangle touching the right edge.
const std::vector<std::vector<Rect>> kPages = {
    {{301, 205, 2999, 1403}, {3500, 3000, 4501, 6001}, {4000, 100, kWidth, 133}},
    {{0, 0, kWidth, 9}, {1001, 2001, 1009, 6600}, {2222, 4444, 4333, 5555}},
};

bool Black(const std::vector<Rect>& rects, unsigned x, unsigned y) {
  for (const Rect& r : rects)
    if (r.Holds(x, y)) return true;
  return false;
}

// The packed 1-bit rows a page should come back as (1 = black).
std::vector<uint8_t> Bits(const std::vector<Rect>& rects) {
  std::vector<uint8_t> bits(static_cast<std::size_t>(kRowBytes) * kHeight, 0);
  for (const Rect& r : rects)
    for (unsigned y = r.y0; y < r.y1; ++y)
      for (unsigned x = r.x0; x < r.x1; ++x)
        bits[y * kRowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bits;
}

Page LetterPage(const std::vector<Rect>& rects) {
  cups_page_header2_t h = MakeHeader(kWidth, kHeight, 8, 600);
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  h.Margins[0] = h.Margins[1] = 12;
  h.ImagingBoundingBox[0] = h.ImagingBoundingBox[1] = 12;
  h.ImagingBoundingBox[2] = 600;
  h.ImagingBoundingBox[3] = 780;
  return MakePage(
      h, [&](unsigned x, unsigned y) -> unsigned char { return Black(rects, x, y) ? 255 : 0; });
}

bool HasLine(const jobdecode::Job& job, const std::string& line) {
  return std::find(job.pjl.begin(), job.pjl.end(), line) != job.pjl.end();
}

}  // namespace

TEST(CupsPrint, RasterJobGoesThroughTheSchedulerAndTheFilter) {
  for (const char* program : {kCupsd, kCupsExec, kLpadmin, kLp})
    if (access(program, X_OK) != 0)
      GTEST_SKIP() << program
                   << " is missing: install the Debian packages cups-daemon and cups-client "
                   << "(make test installs them)";
  if (geteuid() != 0)
    GTEST_SKIP() << "cupsd runs filters only from root-owned folders: run as root";

  const std::string dir = TempDir();
  Scheduler cupsd(dir);
  ASSERT_TRUE(cupsd.Start("rastertoselda"));

  const std::string output = dir + "/out.prn";
  std::map<std::string, std::string> clientEnv = {{"HOME", dir}};  // no personal lpoptions
  auto run = [&](const char* program, std::vector<std::string> args) {
    RunOptions run;
    run.program = program;
    run.args = {"-h", cupsd.socket()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = clientEnv;
    run.timeoutSeconds = 20;
    return RunProgram(run);
  };

  RunResult admin =
      run(kLpadmin, {"-p", "tarsel", "-E", "-v", "file://" + output, "-P",
                     std::string(TARSEL_SOURCE_DIR) + "/resources/ppd/tarsel-selda.ppd"});
  ASSERT_EQ(admin.exitStatus, 0) << admin.err << LogExcerpt(cupsd.errorLog());

  const std::string raster = dir + "/job.ras";
  {
    std::vector<Page> pages;
    for (const auto& rects : kPages) pages.push_back(LetterPage(rects));
    WriteFile(raster, WriteRaster(pages));
  }
  const std::string user = "alice", title = "Quarterly report";
  RunResult lp = run(kLp, {"-d", "tarsel", "-U", user, "-t", title, "-o",
                           "document-format=application/vnd.cups-raster", raster});
  ASSERT_EQ(lp.exitStatus, 0) << lp.err << LogExcerpt(cupsd.errorLog());
  // "request id is tarsel-1 (1 file(s))"
  std::size_t dash = lp.out.find("tarsel-");
  ASSERT_NE(dash, std::string::npos) << lp.out;
  int jobId = std::atoi(lp.out.c_str() + dash + 7);
  ASSERT_GT(jobId, 0) << lp.out;

  JobState job;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && cupsd.Running()) {
    job = QueryJob(cupsd.socket(), jobId);
    if (job.state >= IPP_JSTATE_STOPPED) break;  // stopped: the printer gave up
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << "job " << jobId << ":" << job.message << "\n"
                                             << LogExcerpt(cupsd.errorLog());
  cupsd.Stop();

  const std::string stream = ReadFile(output);
  ASSERT_TRUE(stream.starts_with("\x1b%-12345X@PJL\n")) << stream.substr(0, 64);
  EXPECT_TRUE(stream.ends_with("\x1b%-12345X@PJL\n@PJL EOJ NAME=\"" + title + "\"\n\x1b%-12345X"));

  jobdecode::Options options;
  options.marginBytes = kMarginBytes;
  jobdecode::Job decoded;
  try {
    decoded = jobdecode::DecodeJob(
        std::span(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()), options);
  } catch (const jobdecode::DecodeError& e) {
    FAIL() << e.what();
  }
  EXPECT_TRUE(HasLine(decoded, "@PJL SET USERNAME=\"" + user + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL SET LOGINUSER=\"" + user + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL SET JOBNAME=\"" + title + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL JOB NAME=\"" + title + "\""));
  EXPECT_TRUE(HasLine(decoded, "@PJL SET PAPER = LETTER"));
  ASSERT_EQ(decoded.pages.size(), kPages.size());
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const jobdecode::Page& page = decoded.pages[i];
    EXPECT_EQ(page.widthBytes, kRowBytes);
    EXPECT_EQ(page.rows, kHeight);
    EXPECT_TRUE(page.bits == Bits(kPages[i]));
  }
}
