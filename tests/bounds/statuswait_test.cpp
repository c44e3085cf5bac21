// The command filter's wait for a printer condition to clear reads the back
// channel up to 500 times; what it keeps must not grow with the count. The
// library runs in a child process each time, so its peak memory is its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "statuslib/devicestatus.h"
#include "statuslib/status.h"
#include "tests/statuslib/channels_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace {

namespace fs = std::filesystem;

// One reply of exactly 1023 bytes, a whole read of the status reader: a
// paper jam (or the ready printer), padded with lines that mean nothing.
std::string Reply(const char* code) {
  std::string reply = std::string("@PJL USTATUS DEVICE\r\nCODE=") + code +
                      "\r\nDISPLAY=\"PAPER JAM\"\r\nONLINE=FALSE\r\n";
  const std::string pad = "QXPAD=" + std::string(40, 'x') + "\r\n";
  while (reply.size() + pad.size() < 1022) reply += pad;
  reply += std::string(1022 - reply.size(), ' ');
  return reply + "\f";
}

struct Waited {
  int exitStatus = -1;
  long maxRssKb = 0;
  std::string err;
};

// getDeviceStatus as the command filter calls it before a maintenance
// command, with a printer that reports a jam `jams` times and then is ready.
Waited WaitThroughJams(int jams) {
  char path[] = "/tmp/tarsel-wait-XXXXXX";
  const int errFd = mkstemp(path);
  unlink(path);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errFd, 2);
    channeltest::ResetAll();
    setenv("PPD",
           (std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/statuslib/status/mono6-keywords.ppd")
               .c_str(),
           1);
    gModelInfo = ModelInfo{1, 6};
    gGetStatusMode = 2;
    setStatusPauseForTest(0);
    int result = 0;
    {
      channeltest::BackChannelPipe channel(false);
      std::atomic<bool> sent{false};
      std::thread printer([&] {
        for (int i = 0; i < jams; ++i) channel.Send(Reply("40022"));
        channel.Send(Reply("10001"));
        sent = true;
      });
      // A jam that lasts past the wait's 500 reads ends it with the timeout line.
      getDeviceStatus(5.0);
      // What the wait left unread, so the printer's last writes end.
      while (!sent) {
        channel.Rest();
        usleep(1000);
      }
      printer.join();
    }
#if defined(__SANITIZE_ADDRESS__)
    result = __lsan_do_recoverable_leak_check() != 0 ? 3 : 0;
#endif
    _exit(result);
  }
  Waited waited;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  waited.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  waited.maxRssKb = usage.ru_maxrss;
  waited.err = testsupport::ReadFromStart(errFd);
  close(errFd);
  return waited;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(StatusWaitBounds, FiveHundredReadsKeepNoMoreThanFifty) {
  // The shipped bundle at its installed place below a private root.
  const std::string root = testsupport::TempDir();
  const std::string bundle = root + "/Library/Printers/Tarsel/Filter/commandtovesk.bundle";
  fs::create_directories(fs::path(bundle).parent_path());
  fs::create_directory_symlink(
      std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle", bundle);
  setenv("TARSEL_ROOT", root.c_str(), 1);

  const Waited fifty = WaitThroughJams(50);
  const Waited many = WaitThroughJams(520);
  unsetenv("TARSEL_ROOT");
  ASSERT_EQ(fifty.exitStatus, 0) << fifty.err.substr(0, 2000);
  ASSERT_EQ(many.exitStatus, 0) << many.err.substr(0, 2000);  // LeakSanitizer found nothing
  // The first read and one per wait (the fiftieth brings the ready printer);
  // the long jam ends with the timeout line.
  EXPECT_EQ(Count(fifty.err, "cupsBackChannelRead 1023 bytes"), 51u);
  EXPECT_EQ(Count(many.err, "cupsBackChannelRead 1023 bytes"), 501u);
  EXPECT_EQ(Count(many.err, "INFO:  Timeout\n"), 1u);
  EXPECT_EQ(Count(fifty.err, "INFO:  Timeout\n"), 0u);
  RecordProperty("peakKbAfter50", std::to_string(fifty.maxRssKb));
  RecordProperty("peakKbAfter500", std::to_string(many.maxRssKb));
  // AddressSanitizer holds freed blocks back for a while, so its peak grows
  // with any churn; there LeakSanitizer's verdict above is the check.
  if (!kSanitized) {
    EXPECT_LT(many.maxRssKb, fifty.maxRssKb + 256)
        << fifty.maxRssKb << " KB after 50 reads, " << many.maxRssKb << " KB after 500";
  }
}
