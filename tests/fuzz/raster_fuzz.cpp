// Fuzz target of the raster filter: one input is one whole print job, run
// in-process through RasterFilterMain exactly as the program runs it.
//
// Input format (tests/fuzz/raster_fuzz_input.h has the tables):
//   byte 0   the PPD, modulo the PPD count: gray, model 8, plain, limits,
//            noparam, secure (tests/fixtures/jobheader/), fax, wide fax
//            (tests/fixtures/fax/)
//   byte 1   the job options (argv[5]), modulo the option count: none;
//            QXResolution=300x600dpi; 1200 dpi with Duplex (plain and
//            collated); skip blank pages (plain and with filler pages);
//            QXReverse; collate; 300 dpi text halftone; fax to one number;
//            fax to a list of numbers
//   byte 2.. a CUPS raster stream (any version), the file named as argv[6]
// Inputs shorter than two bytes are ignored. The page header decides the
// rest: resolution, Duplex and Tumble (driver duplex at 1200 dpi across),
// NumCopies, the bit depth and the page geometry.
//
// Built with TARSEL_FUZZ_FAX (fax_fuzz), byte 0 only chooses between the two
// fax PPDs and byte 1 between the two fax options: every job is a fax job.
//
// The filter's printer data goes to /dev/null (descriptor 1, redirected once).
// Its status lines go there too unless TARSEL_FUZZ_VERBOSE is set: libFuzzer
// is given -close_fd_mask=2, which keeps its own messages and sanitizer
// reports on a copy of standard error; the standalone driver's harness swaps
// descriptor 2 around each run and sends sanitizer reports to the copy, or
// leaves descriptor 2 alone where the runtimes do not allow that (GCC's ASan
// with UBSan). A run whose status is not 0 or 1 aborts: CUPS must only ever
// see success or failure from a filter.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/output.h"
#include "rasterfilter/jobdriver.h"
#include "tests/fuzz/fuzz_harness.h"
#include "tests/fuzz/raster_fuzz_input.h"

namespace {

// The process's standard error, kept before anything quiets descriptor 2.
int reportFd = STDERR_FILENO;

[[gnu::format(printf, 1, 2)]] void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdprintf(reportFd, format, args);
  va_end(args);
}

[[noreturn]] void Fail(const char* what) {
  Report("raster_fuzz: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

struct Harness {
  int rasterFd = -1;         // memory file holding the current raster stream
  std::string rasterPath;    // /proc/self/fd/N: argv[6] of every run
  std::string fixtureDir;    // tests/fixtures/
  int quietFd = -1;          // /dev/null
  bool quietStderr = false;  // descriptor 2 on /dev/null while the filter runs
  struct sigaction term {};  // dispositions the filter changes, restored after each run
  struct sigaction pipe {};
};

Harness& TheHarness() {
  static Harness h = [] {
    Harness s;
    s.rasterFd = memfd_create("raster-fuzz", 0);
    if (s.rasterFd < 0) Fail("memfd_create");
    s.rasterPath = "/proc/self/fd/" + std::to_string(s.rasterFd);
    const char* fixtures = std::getenv("TARSEL_FUZZ_FIXTURES");
    s.fixtureDir = std::string(fixtures && *fixtures ? fixtures : TARSEL_FUZZ_FIXTURE_DIR) + "/";
    s.quietFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    reportFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (s.quietFd < 0 || reportFd < 0) Fail("open /dev/null");
    std::fflush(stdout);
    if (::dup2(s.quietFd, STDOUT_FILENO) < 0) Fail("dup2");
#ifndef TARSEL_FUZZ_LIBFUZZER
    s.quietStderr = !std::getenv("TARSEL_FUZZ_VERBOSE") && fuzz::RouteSanitizerReports(reportFd);
#endif
    sigaction(SIGTERM, nullptr, &s.term);
    sigaction(SIGPIPE, nullptr, &s.pipe);
    return s;
  }();
  return h;
}

void WriteRaster(const Harness& h, const uint8_t* data, size_t size) {
  if (::ftruncate(h.rasterFd, 0) != 0) Fail("ftruncate");
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(h.rasterFd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) Fail("pwrite");
    done += static_cast<size_t>(n);
  }
}

// What a job leaves in the process for the next one, besides what every job
// sets up again before use: the printer-data writer's buffer and failure
// state. The signal dispositions the filter changes are restored after each
// run. Only RasterFilterMain and the writer's reset are used here, so the
// harness follows the filter's internals as they change.
void ResetFilterState() {
  prn::ResetForTest();
}

// Descriptor 2 on /dev/null for the lifetime of the object.
class QuietStderr {
 public:
  explicit QuietStderr(const Harness& h) : h_(h) {
    if (h_.quietStderr) ::dup2(h_.quietFd, STDERR_FILENO);
  }
  ~QuietStderr() {
    if (h_.quietStderr) ::dup2(reportFd, STDERR_FILENO);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  const Harness& h_;
};

}  // namespace

#ifdef TARSEL_FUZZ_LIBFUZZER
// Runs before libFuzzer reads its flags: keeps the real standard error for
// the harness's messages and asks libFuzzer to quiet descriptor 2.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  TheHarness();
  if (std::getenv("TARSEL_FUZZ_VERBOSE")) return 0;
  static std::vector<char*> args(*argv, *argv + *argc);
  static char quiet[] = "-close_fd_mask=2";
  args.push_back(quiet);
  args.push_back(nullptr);
  *argv = args.data();
  *argc = static_cast<int>(args.size()) - 1;
  return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Job job;
  if (!rasterfuzz::DecodeInput({reinterpret_cast<const char*>(data), size}, &job)) return 0;
#ifdef TARSEL_FUZZ_FAX
  // The fax build (fax_fuzz): every input is a fax job of the multifunction
  // model, the selector bytes choosing only among its PPDs and fax options.
  job.ppdFixture = rasterfuzz::kPpdFixtures[rasterfuzz::kFaxPpd + data[0] % 2];
  job.options = rasterfuzz::kOptionTexts[rasterfuzz::kFaxOne + data[1] % 2];
#endif
  Harness& h = TheHarness();
  WriteRaster(h, data + rasterfuzz::kSelectorBytes, job.raster.size());
  const std::string ppd = h.fixtureDir + job.ppdFixture;
  setenv("PPD", ppd.c_str(), 1);

  // The filter cuts the user and title in place: they must be writable.
  std::string args[] = {"rastertofuzz", "1", "fuzz", "fuzz-job", "1", job.options, h.rasterPath};
  char* argv[std::size(args) + 1] = {};
  for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();

  int status;
  {
    QuietStderr quiet(h);
    ResetFilterState();
    status = RasterFilterMain(static_cast<int>(std::size(args)), argv);
  }
  sigaction(SIGTERM, &h.term, nullptr);
  sigaction(SIGPIPE, &h.pipe, nullptr);
  if (status != 0 && status != 1) {
    Report("raster_fuzz: the filter returned %d (PPD %s, options \"%s\")\n", status, job.ppdFixture,
           job.options);
    std::abort();
  }
  return 0;
}
