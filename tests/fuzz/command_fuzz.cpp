// Fuzz target of the command filter: the input's command file is run
// in-process through commandFilterMain exactly as the program runs it (the
// file named as argv[6], the PPD and the device URI in the environment, the
// bundle below a TARSEL_ROOT of the process), with the printer data on
// /dev/null. Each line is also given to the PJL utilities' option readers.
//
// Input:
//   byte 0   bits 0-1, modulo 3: the status mode the filter finds: none (no
//            channels); PJL (a USB queue whose backend says it is
//            bidirectional, and a back channel that has ended); SNMP (an lpd
//            queue whose backend answers, but no SNMP value)
//            bits 2-3: the PPD: monochrome 6, monochrome 9, colour 3, colour 4
//   byte 1.. the command file
//
// No pauses: in PJL mode a "ReportLevels" line waits 2 s for the printer
// before it reads, so such lines are taken out of the file in that mode (its
// reads, on the ended back channel, would bring nothing anyway); the status
// waits end at once because every read brings nothing. In PJL mode a
// "PJLRead" finds the back channel ended and stores no file.
//
// Checked: the filter returns 0 or 1; -TimeOut values read as -1 or 0 to
// 600 s; an output path is accepted only when absolute, without "." or ".."
// components; a PJL command holds no quotation mark.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commandfilter/commands.h"
#include "commandfilter/pjlutility.h"
#include "platform/output.h"
#include "statuslib/backchannel.h"
#include "statuslib/devicestatus.h"
#include "statuslib/events.h"
#include "statuslib/pjlreply.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

namespace fs = std::filesystem;

enum Mode { kNone, kPjl, kSnmp };
constexpr const char* kPpds[] = {"cmd-mono6.ppd", "cmd-mono9.ppd", "cmd-color3.ppd",
                                 "cmd-color4.ppd"};

// A root holding the command filter's bundle where the PPDs name it.
const std::string& Root() {
  static const std::string root = [] {
    const std::string dir = fuzz::ProcessTempDir() + "/root";
    const std::string filters = dir + "/Library/Printers/Tarsel/Filter";
    fs::create_directories(filters);
    fs::create_directory_symlink(
        std::string(fuzz::SourceDir()) + "/resources/bundle/commandtovesk.bundle",
        filters + "/commandtovesk.bundle");
    return dir;
  }();
  return root;
}

bool IsReportLevels(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  return strncasecmp(line.data() + start, "ReportLevels",
                     std::min<std::size_t>(12, line.size() - start)) == 0 &&
         line.size() - start >= 12;
}

// The file without its "ReportLevels" lines.
std::string WithoutReportLevels(std::string_view file) {
  std::string out;
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = file.find('\n', at);
    end = end == std::string_view::npos ? file.size() : end + 1;
    std::string_view line = file.substr(at, end - at);
    if (!IsReportLevels(line)) out.append(line);
    at = end;
  }
  return out;
}

bool AcceptedPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + at, end - at);
    if (part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

void ReadOptions(std::string_view file) {
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = file.find('\n', at);
    if (end == std::string_view::npos) end = file.size();
    const std::string line(file.substr(at, end - at));
    at = end + 1;
    const double timeout = commandfilter::getTimeout(line.c_str());
    fuzz::Expect(timeout == -1 || (timeout >= 0 && timeout <= commandfilter::kMaxPJLTimeout),
                 "-TimeOut read as " + std::to_string(timeout));
    if (std::optional<std::string> command = commandfilter::copyPJLCommand(line.c_str()))
      fuzz::Expect(command->find('"') == std::string::npos, "a PJL command holds a quotation mark");
    if (std::optional<std::string> path = commandfilter::copyOutputPath(line.c_str()))
      fuzz::Expect(commandfilter::IsAcceptedOutputPath(*path) == AcceptedPath(*path),
                   "output path \"" + *path + "\" judged wrongly");
    (void)commandfilter::copySerchCommand(line.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const Mode mode = static_cast<Mode>((flags & 3) % 3);
  const std::string ppd =
      std::string(fuzz::SourceDir()) + "/tests/fixtures/commandfilter/" + kPpds[(flags >> 2) & 3];
  std::string file(input.Rest());
  ReadOptions(file);
  if (mode == kPjl) file = WithoutReportLevels(file);
  fuzz::MemFile commands(file);

  setenv("PPD", ppd.c_str(), 1);
  setenv("SOFTWARE", "CUPS/2.4", 1);
  setenv("TARSEL_ROOT", Root().c_str(), 1);
  setenv("DEVICE_URI", mode == kSnmp ? "lpd://printer.example/queue" : "usb://Tarsel/Mono?serial=1",
         1);
  unsetenv("PRINTER");  // no queue to calibrate

  // The back channel has ended: the printer says nothing.
  int back[2];
  if (::pipe2(back, O_CLOEXEC) != 0) fuzz::Fail("pipe");
  ::close(back[1]);
  // The backend: bidirectional, no SNMP values.
  fuzz::SideChannelBackend backend([](const fuzz::SideRequest& request) {
    using B = fuzz::SideChannelBackend;
    if (request.command == CUPS_SC_CMD_GET_BIDI)
      return std::vector<std::string>{B::Message(request.command, CUPS_SC_STATUS_OK, "\x01")};
    return std::vector<std::string>{B::Message(request.command, CUPS_SC_STATUS_NO_RESPONSE, "")};
  });
  SetBackChannelDescriptor(mode == kPjl ? back[0] : -1);
  SetSideChannelDescriptor(mode == kNone ? -1 : backend.FilterFd());

  gStatus = DeviceStatus{};
  for (int& low : gLowLevel) low = -1;
  gEncodingNum = 0;
  gGetStatusMode = 0;
  gModelInfo = ModelInfo{};
  gEvents = 0;
  BackChannelReplies().Reset();
  ResetSideChannelForTest();
  setStatusPauseForTest(0);
  prn::ResetForTest();

  struct sigaction term {
  }, pipe{};
  sigaction(SIGTERM, nullptr, &term);
  sigaction(SIGPIPE, nullptr, &pipe);
  std::string args[] = {"commandtovesk", "1", "fuzz", "fuzz-job", "1", "", commands.Path()};
  char* argv[std::size(args) + 1] = {};
  for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
  int status;
  {
    fuzz::QuietStderr quiet;
    status = commandFilterMain(static_cast<int>(std::size(args)), argv);
  }
  sigaction(SIGTERM, &term, nullptr);
  sigaction(SIGPIPE, &pipe, nullptr);
  SetBackChannelDescriptor(-1);
  SetSideChannelDescriptor(-1);
  ::close(back[0]);
  fuzz::Expect(status == 0 || status == 1, "commandFilterMain returned " + std::to_string(status));
  return 0;
}
