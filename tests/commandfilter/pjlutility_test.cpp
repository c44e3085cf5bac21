// The PJL utility commands in-process: a real pipe stands for the printer's
// back channel, standard output is captured as the printer data.
#include "commandfilter/pjlutility.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fdio.h"
#include "statuslib/backchannel.h"
#include "statuslib/events.h"
#include "statuslib/pjl.h"
#include "statuslib/status.h"
#include "tests/support/capture.h"

namespace fs = std::filesystem;
using namespace commandfilter;

namespace {

// Exercises the PJL utility commands and their option parsers against a fixture that plays the
// printer. SetUp makes the read end of a fresh pipe the back channel and sets gGetStatusMode to 2,
// the only mode in which the commands act here. Send and SendLater feed the write end, at once or
// from threads. TearDown joins those threads before closing the pipe, then restores descriptor 3
// and the saved mode and removes the temporary folder. Stored answers lose their closing form
// feed, and targets that are not plain files are refused with code 4.
std::string Framed(const std::string& command) {
  // The bytes a written command must produce, e.g. Framed("@PJL ECHO low") is kUelPjl, then "@PJL
  // ECHO low\n", then kUel.
  return std::string(kUelPjl) + command + "\n" + kUel;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the printer's CR LF pairs intact for exact comparison.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat reports a symlink itself rather than its target; on failure the zeroed struct makes the
  // result 0.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeping only the permission and special bits drops the file type, so results compare directly
  // with 0644 or 0755.
  return st.st_mode & 07777;
}

class PjlUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pipe must exist before its read end is handed over as the back channel.
    ASSERT_EQ(::pipe(pipe_), 0);
    SetBackChannelDescriptor(pipe_[0]);
    // The global is saved so TearDown can restore it for later tests.
    savedMode_ = gGetStatusMode;
    gGetStatusMode = 2;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // literal.
    char dir[] = "/tmp/tarsel-pjl-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // Delayed senders are joined first; closing the write end under them would make their Send
    // fail on descriptor -1.
    for (std::thread& t : printers_) t.join();
    // Safe after a test already called ClosePrinter, since the descriptor is then -1.
    ClosePrinter();
    ::close(pipe_[0]);
    // Descriptor 3 is where CUPS filters get the back channel.
    SetBackChannelDescriptor(3);
    gGetStatusMode = savedMode_;
    fs::remove_all(dir_);
  }

  // What the printer sends on the back channel, now or after a pause.
  void Send(const std::string& data) {
    // The whole string goes in one write, so it must fit in the pipe's buffer or the call blocks
    // until something reads.
    ASSERT_EQ(::write(pipe_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void SendLater(int ms, std::string data) {
    // data and ms are copied into the thread; this is captured, so the fixture must outlive the
    // thread, which TearDown ensures by joining.
    printers_.emplace_back([this, ms, data] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Send(data);
    });
  }
  void ClosePrinter() {
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    // Marking the end closed keeps a second call from closing an unrelated descriptor.
    pipe_[1] = -1;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int pipe_[2] = {-1, -1};
  int savedMode_ = 0;
  std::string dir_;
  std::vector<std::thread> printers_;
};

// Seconds fn takes.
double Timed(const std::function<void()>& fn) {
  const double start = platform::MonotonicSeconds();
  fn();
  return platform::MonotonicSeconds() - start;
}

// Finite, non-negative values pass through, large ones become kMaxPJLTimeout, and nan, inf,
// negatives, empty, unclosed or missing values yield -1.
TEST(PjlOptions, Timeouts) {
  struct Case {
    const char* options;
    double seconds;
  } cases[] = {
      {"-TimeOut=\"5\"", 5},
      {"-TimeOut=\"0.25\" -OutputPath=\"/tmp/a\"", 0.25},
      {"-TimeOut=\"0\"", 0},
      {"-TimeOut=\"700\"", kMaxPJLTimeout},
      {"-TimeOut=\"1e300\"", kMaxPJLTimeout},
      {"-TimeOut=\"nan\"", -1},
      {"-TimeOut=\"inf\"", -1},
      {"-TimeOut=\"-1\"", -1},
      {"-TimeOut=\"-0.5\"", -1},
      {"-TimeOut=\"\"", -1},
      {"-TimeOut=\"5", -1},
      {"-OutputPath=\"/tmp/a\"", -1},
      {"", -1},
  };
  // Exact equality on doubles holds because 5, 0.25 and 0 are exactly representable.
  for (const Case& c : cases) EXPECT_EQ(getTimeout(c.options), c.seconds) << c.options;
  EXPECT_EQ(getTimeout(nullptr), -1);
}

TEST(PjlOptions, TextValues) {
  const char* options = "-PJLCommand=\"@PJL INQUIRE LANG\" -OutputPath=\"/tmp/x y\"";
  // A quoted value may hold spaces; it runs up to the closing quote.
  EXPECT_EQ(copyPJLCommand(options), "@PJL INQUIRE LANG");
  EXPECT_EQ(copyOutputPath(options), "/tmp/x y");
  // Empty, unclosed or missing values count as absent.
  for (const char* absent : {"-PJLCommand=\"\"", "-PJLCommand=\"@PJL INQUIRE LANG", "", "x"}) {
    EXPECT_EQ(copyPJLCommand(absent), std::nullopt) << absent;
    // The search text comes from the PJL command, so no command means no search text.
    EXPECT_EQ(copySerchCommand(absent), std::nullopt) << absent;
  }
  EXPECT_EQ(copyOutputPath("-OutputPath=\"/tmp/a"), std::nullopt);
  EXPECT_EQ(copyPJLCommand(nullptr), std::nullopt);
}

TEST(PjlOptions, SearchTexts) {
  struct Case {
    const char* command;
    const char* search;
  } cases[] = {
      {"@PJL SET NOTIFYQXMAINTENANCE=ON", "@PJL INFO QXMAINTENANCE"},
      {"@PJL USTATUS DEVICE=ON", "@PJL USTATUS DEVICE"},
      {"@PJL USTATUS DEVICE2=ON", "@PJL USTATUS DEVICE2"},
      {"@PJL SET NOTIFYQXDEVSTATUS=ON", "@PJL INFO QXDEVSTATUS"},
      {"@PJL INQUIRE LANG", "@PJL INQUIRE LANG"},
      {"@pjl ustatus device=on", "@pjl ustatus device=on"},  // compared exactly
  };
  for (const Case& c : cases) {
    const std::string options = std::string("-PJLCommand=\"") + c.command + "\"";
    // SET NOTIFYQX... becomes INFO QX..., USTATUS ...=ON loses its "=ON", and other commands are
    // searched for as they are; matching is case-sensitive.
    EXPECT_EQ(copySerchCommand(options.c_str()), c.search) << c.command;
  }
}

TEST(PjlOptions, AcceptedPaths) {
  // Only absolute paths pass; "." or ".." as a whole component is refused, while names that merely
  // contain dots are accepted.
  for (const char* path : {"/tmp/a", "/a/b/c.txt", "/tmp/..a/b..", "/tmp/x/"})
    EXPECT_TRUE(IsAcceptedOutputPath(path)) << path;
  for (const char* path : {"", "a", "tmp/a", "./a", "/tmp/../etc/a", "/tmp/..", "/tmp/./a"})
    EXPECT_FALSE(IsAcceptedOutputPath(path)) << path;
}

// "%n%s%x" checks that the command reaches the printer as plain bytes, not as a format string.
TEST_F(PjlUtilityTest, WriteSendsTheCommandAsBytes) {
  struct Case {
    const char* name;
    const char* options;
    std::string printerData;
  } cases[] = {
      {"PJLWrite", "-PJLCommand=\"@PJL ECHO %n%s%x\"", Framed("@PJL ECHO %n%s%x")},
      {"pjlwrite", "-PJLCommand=\"@PJL ECHO low\"", Framed("@PJL ECHO low")},
      {"pjlwriteX", "-PJLCommand=\"@PJL ECHO longer\"", Framed("@PJL ECHO longer")},
      {"PJLWrite", "-TimeOut=\"5\"", ""},                    // no command
      {"PJLWrite", "-PJLCommand=\"@PJL ECHO unclosed", ""},  // no closing quote
      {"PJLOther", "-PJLCommand=\"@PJL ECHO other\"", ""},   // another PJL name
      {"PJLWrit", "-PJLCommand=\"@PJL ECHO short\"", ""},    // shorter name
  };
  // The name matches case-insensitively on its first eight characters, so "pjlwriteX" writes and
  // "PJLWrit" does not; the result is 0 either way.
  for (const Case& c : cases) {
    const std::string out =
        testsupport::CaptureStdout([&] { EXPECT_EQ(runPJLUtilityCommand(c.name, c.options), 0); });
    EXPECT_EQ(out, c.printerData) << c.name << " " << c.options;
  }
  // Called directly with no command, the write reports 1 and sends nothing.
  EXPECT_EQ(testsupport::CaptureStdout([] { EXPECT_EQ(runPJLWriteCommand("-TimeOut=\"1\""), 1); }),
            "");
  // A null command name is ignored without output.
  EXPECT_EQ(testsupport::CaptureStdout([] { runPJLUtilityCommand(nullptr, "x"); }), "");
}

TEST_F(PjlUtilityTest, NothingOutsideStatusMode2) {
  const std::string target = Path("answer.txt");
  Send("@PJL INQUIRE LANG\r\nENGLISH\r\n\f");
  const std::string options =
      "-PJLCommand=\"@PJL INQUIRE LANG\" -TimeOut=\"0\" -OutputPath=\"" + target + "\"";
  // Even with an answer waiting and a timeout of 0, no mode other than 2 sends data or stores a
  // file.
  for (int mode : {1, -1, 0}) {
    gGetStatusMode = mode;
    for (const char* name : {"PJLRead", "PJLWrite", "PJLBidirectional"}) {
      EXPECT_EQ(testsupport::CaptureStdout([&] { runPJLUtilityCommand(name, options.c_str()); }),
                "")
          << name << " in mode " << mode;
    }
  }
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(PjlUtilityTest, BidirectionalStoresTheAnswerInNewFolders) {
  // Data already in the pipe before the command is sent must not be taken as its answer.
  Send("@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f");  // stale, discarded first
  const std::string target = Path("a/b/answer.txt");
  const std::string options =
      "-PJLCommand=\"@PJL INQUIRE LANG\" -TimeOut=\"5\" -OutputPath=\"" + target + "\"";
  // The answer arrives 400 ms after the command, inside the 5 second timeout.
  SendLater(400, "@PJL INQUIRE LANG\r\nENGLISH\r\n\f");
  const std::string out = testsupport::CaptureStdout(
      [&] { EXPECT_EQ(runPJLUtilityCommand("PJLBidirectional", options.c_str()), 0); });
  EXPECT_EQ(out, Framed("@PJL INQUIRE LANG"));
  EXPECT_EQ(ReadFile(target), "@PJL INQUIRE LANG\r\nENGLISH\r\n");
  // The file and each folder created for it get fixed modes: 0644 and 0755.
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(ModeOf(Path("a")), 0755u);
  EXPECT_EQ(ModeOf(Path("a/b")), 0755u);
}

TEST_F(PjlUtilityTest, AnswerInPiecesIsStoredWhole) {
  const std::string target = Path("answer.txt");
  // An older, shorter file of this user's is replaced and loses its looser mode.
  { std::ofstream(target) << "an older and much longer answer that must go"; }
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  Send("@PJL INQUIRE LANG\r\n");
  // The answer arrives in three pieces 50 and 120 ms apart, and is stored only once the form feed
  // comes; what follows the form feed is not stored.
  SendLater(50, "ENG");
  SendLater(120, "LISH\r\n\f@PJL USTATUS DEVICE\r\n");
  const std::string options =
      "-PJLCommand=\"@PJL INQUIRE LANG\" -TimeOut=\"5\" -OutputPath=\"" + target + "\"";
  EXPECT_EQ(runPJLReadCommand(options.c_str()), 0);
  EXPECT_EQ(ReadFile(target), "@PJL INQUIRE LANG\r\nENGLISH\r\n");
  EXPECT_EQ(ModeOf(target), 0644u);
}

TEST_F(PjlUtilityTest, ReadsUntilTheSearchTextComes) {
  const std::string target = Path("notice.txt");
  // "@PJL INFO OTHER" does not match "@PJL USTATUS DEVICE", so it is skipped and the read goes on
  // waiting.
  Send("@PJL INFO OTHER\r\n\f");
  SendLater(200, "@PJL USTATUS DEVICE\r\nCODE=40021\r\n\f");
  const std::string options =
      "-PJLCommand=\"@PJL USTATUS DEVICE=ON\" -TimeOut=\"5\" -OutputPath=\"" + target + "\"";
  EXPECT_EQ(runPJLReadCommand(options.c_str()), 0);
  EXPECT_EQ(ReadFile(target), "@PJL USTATUS DEVICE\r\nCODE=40021\r\n");
}

TEST_F(PjlUtilityTest, TimeoutsBoundTheWait) {
  const std::string target = Path("answer.txt");
  const std::string tail = "\" -OutputPath=\"" + target + "\"";
  const std::string command = "-PJLCommand=\"@PJL INQUIRE LANG\" ";
  int result = -1;
  // Nothing waiting: a timeout of 0 looks once; not a number counts as absent.
  for (const char* timeout : {"0", "nan", "inf", "-1"}) {
    const std::string options = command + "-TimeOut=\"" + timeout + tail;
    EXPECT_LT(Timed([&] { result = runPJLReadCommand(options.c_str()); }), 0.5) << timeout;
    EXPECT_EQ(result, 1) << timeout;
  }
  // Other data until the time runs out.
  Send("@PJL INFO OTHER\r\n\f");
  // tail opens with a quote, so this closes the value as 0.3 seconds.
  const std::string shortWait = command + "-TimeOut=\"0.3" + tail;
  const double took = Timed([&] { result = runPJLReadCommand(shortWait.c_str()); });
  EXPECT_EQ(result, 1);
  // The non-matching reply is consumed and the read waits out the full 0.3 s; 0.25 leaves room for
  // timer slack.
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 1.5);
  EXPECT_FALSE(fs::exists(target));
  // An answer already waiting is taken with a timeout of 0.
  Send("@PJL INQUIRE LANG\r\nFRENCH\r\n\f");
  const std::string now = command + "-TimeOut=\"0" + tail;
  EXPECT_EQ(runPJLReadCommand(now.c_str()), 0);
  EXPECT_EQ(ReadFile(target), "@PJL INQUIRE LANG\r\nFRENCH\r\n");
  // Without a path nothing is read.
  EXPECT_EQ(runPJLReadCommand("-TimeOut=\"0\""), 1);
}

TEST_F(PjlUtilityTest, EndOfBackChannelEndsTheReadAtOnce) {
  // Closing the write end gives the reader end of file at once.
  ClosePrinter();
  const std::string options = "-PJLCommand=\"@PJL INQUIRE LANG\" -TimeOut=\"30\" -OutputPath=\"" +
                              Path("answer.txt") + "\"";
  int result = -1;
  // End of file ends the read in under half a second, well before the 30 second timeout.
  EXPECT_LT(Timed([&] { result = runPJLReadCommand(options.c_str()); }), 0.5);
  EXPECT_EQ(result, 1);
  // Without a command (no search text) the end is no empty answer either.
  const std::string noCommand = "-TimeOut=\"30\" -OutputPath=\"" + Path("answer.txt") + "\"";
  EXPECT_LT(Timed([&] { result = runPJLReadCommand(noCommand.c_str()); }), 0.5);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(fs::exists(Path("answer.txt")));
  // The trash drain also stops at end of file instead of waiting its full period.
  EXPECT_LT(Timed([] { deleteTrashData(); }), 0.5);
}

TEST_F(PjlUtilityTest, CancelEndsTheWait) {
  const std::string target = Path("answer.txt");
  struct Case {
    const char* options;
    const char* waiting;  // what the printer has sent
  } cases[] = {
      {"-PJLCommand=\"@PJL INQUIRE LANG\" -TimeOut=\"30\"", ""},
      {"-TimeOut=\"30\"", "no form feed yet"},
  };
  for (const Case& c : cases) {
    const std::string options = std::string(c.options) + " -OutputPath=\"" + target + "\"";
    // The second case leaves a partial answer with no form feed in the pipe, so only the cancel
    // can end that read.
    if (*c.waiting) Send(c.waiting);
    std::thread signal([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Called from another thread after 100 ms, as the signal handler would be.
      OnSigterm(SIGTERM);
    });
    int result = -1;
    EXPECT_LT(Timed([&] { result = runPJLReadCommand(options.c_str()); }), 1.0) << c.options;
    signal.join();
    // Runs only after the signal thread has joined, so the cancel taken is the one this case
    // raised.
    TakeCancel();
    EXPECT_EQ(result, 1) << c.options;
  }
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(PjlUtilityTest, TrashDrainStopsWhileThePrinterKeepsTalking) {
  std::atomic<bool> stop{false};
  // A new reply every 5 ms keeps the pipe from ever going quiet.
  std::thread talker([&] {
    while (!stop) {
      Send("@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const double took = Timed([] { deleteTrashData(); });
  stop = true;
  talker.join();
  // The drain must end after about kTrashDrainSeconds even while data keeps coming.
  EXPECT_GE(took, kTrashDrainSeconds - 0.1);
  EXPECT_LT(took, kTrashDrainSeconds + 0.6);
}

TEST_F(PjlUtilityTest, UnsafeTargetsAreRefusedAtOnce) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string kept = Path("kept.txt");
  { std::ofstream(kept) << "kept"; }
  const std::string link = Path("link.txt");
  ASSERT_EQ(::symlink(kept.c_str(), link.c_str()), 0);
  const std::string foreign = Path("foreign.txt");
  { std::ofstream(foreign) << "kept"; }
  const bool root = ::geteuid() == 0;
  // Changing a file's owner needs root, so the foreign-owner case runs only then.
  if (root) {
    ASSERT_EQ(::chown(foreign.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = Path("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {"answer.txt", 1}, {dir_ + "/sub/../answer.txt", 1}, {link, 4}, {fifo, 4}, {folder, 4},
      {"/dev/null", 4},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (root) all.push_back({foreign, 4});
  const std::string answer = "@PJL INQUIRE LANG\r\nENGLISH\r\n\f";
  for (const Case& c : all) {
    // An answer is waiting each time, so a refusal cannot come from a missing reply.
    Send(answer);
    const std::string options =
        "-PJLCommand=\"@PJL INQUIRE LANG\" -TimeOut=\"5\" -OutputPath=\"" + c.path + "\"";
    int result = -1;
    // The half-second limit also shows that opening the FIFO, which has no reader, does not block.
    EXPECT_LT(Timed([&] { result = runPJLReadCommand(options.c_str()); }), 0.5) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
    // The writer itself checks what it opened, whatever was looked at before.
    EXPECT_LT(Timed([&] { result = makeFolderAndFile("x", 1, c.path.c_str()); }), 0.5) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
    // Drains any answer left unread so the next case starts with an empty pipe.
    deleteTrashData();
  }
  // Nothing was written through the link, to the foreign file, into the folder or relative to the
  // working directory.
  EXPECT_EQ(ReadFile(kept), "kept");
  EXPECT_EQ(ReadFile(foreign), "kept");
  EXPECT_FALSE(fs::exists(Path("answer.txt")));
  EXPECT_FALSE(fs::exists("answer.txt"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PjlUtilityTest, FoldersAndPermissions) {
  // With umask 0, the modes seen are exactly those the code sets.
  const mode_t saved = ::umask(0);
  EXPECT_EQ(createCachesDirectory(Path("x/y/z").c_str()), 0);
  EXPECT_EQ(makeFolderAndFile("abc", 3, Path("p/q/file").c_str()), 0);
  ::umask(saved);
  for (const char* folder : {"x", "x/y", "x/y/z", "p", "p/q"})
    EXPECT_EQ(ModeOf(Path(folder)), 0755u) << folder;
  EXPECT_EQ(ModeOf(Path("p/q/file")), 0644u);
  EXPECT_EQ(ReadFile(Path("p/q/file")), "abc");
  // An existing file where a folder should be gives 1, like a null path.
  EXPECT_EQ(createCachesDirectory(Path("p/q/file").c_str()), 1);  // a file, not a folder
  EXPECT_EQ(createCachesDirectory(nullptr), 1);
  // A path ending in a slash gives 2, and a path running through a file gives 3.
  EXPECT_EQ(makeFolderAndFile("abc", 3, Path("p/q/").c_str()), 2);
  EXPECT_EQ(makeFolderAndFile("abc", 3, Path("p/q/file/inner").c_str()), 3);

  // A looser 0666 is put back to 0644 by changePermissions.
  ASSERT_EQ(::chmod(Path("p/q/file").c_str(), 0666), 0);
  EXPECT_EQ(changePermissions(Path("p/q/file").c_str()), 0);
  EXPECT_EQ(ModeOf(Path("p/q/file")), 0644u);
  EXPECT_EQ(changePermissions(nullptr), 1);
  EXPECT_EQ(changePermissions(Path("missing").c_str()), 1);
}

}  // namespace
