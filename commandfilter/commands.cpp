// The command filter's commands and its main loop.
#include "commandfilter/commands.h"

#include <cups/file.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "calibration/autocalibration.h"
#include "commandfilter/pjlutility.h"
#include "platform/output.h"
#include "statuslib/backchannel.h"
#include "statuslib/devicestatus.h"
#include "statuslib/events.h"
#include "statuslib/resources.h"
#include "statuslib/status.h"
#include "statuslib/supply.h"

namespace {

constexpr const char* kUel = "\x1b%-12345X";
constexpr std::size_t kNullPreambleSize = 4096;

// Whether the maintenance notices were switched on and not yet off, so that
// a cancel in the middle of a report switches them off again.
bool gMaintenanceOn = false;

bool SameName(const char* name, const char* command) {
  return strcasecmp(name, command) == 0;
}
bool NameBegins(const char* name, const char* prefix) {
  return strncasecmp(name, prefix, std::strlen(prefix)) == 0;
}

void SwitchMaintenance(bool on) {
  setMaintenance(on);
  gMaintenanceOn = on;
}

// Before a maintenance command or a page: the printer's condition is
// reported, and a condition that stops printing waited out.
void LookAtPrinter() {
  takePendingCancel();
  if (gGetStatusMode == 2) {
    setDeviceOn();
    getDeviceStatus(5.0);
    // A cancel during the wait has switched the status reports off.
    if (!takePendingCancel()) setDeviceOff();
  } else {
    getDeviceStatus(5.0);
    takePendingCancel();
  }
}

// The PJL line of a page command, or nullptr for a name that is no page.
const char* PageCommand(const char* name) {
  static constexpr struct {
    const char* name;
    const char* pjl;
  } kPages[] = {
      {"PrintSelfTestPage", "@PJL EXECUTE TESTPRINT\r\n"},
      {"PrintResiFontPage", "@PJL EXECUTE RESIFONT\r\n"},
      {"PrintPrefFontPage", "@PJL EXECUTE PERMFONT\r\n"},
      {"PrintConfigPage", "@PJL EXECUTE PRTCONFIG\r\n"},
  };
  for (const auto& page : kPages) {
    if (SameName(name, page.name)) return page.pjl;
  }
  return nullptr;
}

// The null preamble and one PJL block holding `pjl` (none: an empty block).
void WriteMaintenanceBlock(const char* pjl) {
  static const unsigned char kZeros[kNullPreambleSize] = {};
  prn::Write(kZeros, sizeof kZeros);
  prn::Write(kUel);
  prn::Write("@PJL\n");
  if (pjl != nullptr) prn::Write(pjl);
  prn::Write(kUel);
}

bool NetworkQueue() {
  const char* uri = std::getenv("DEVICE_URI");
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.starts_with("ipp://") || text.starts_with("lpd://") ||
         text.find("._ipp") != std::string_view::npos;
}

}  // namespace

void cancelJob(int signal) {
  // Ends a wait for a printer condition at once; the rest waits for a safe
  // point, so no bytes of the handler's interleave with the main path's.
  gStatus.code = 10001;
  OnSigterm(signal);
}

bool takePendingCancel() {
  if (!CancelPending()) return false;
  TakeCancel();
  const int mode = gGetStatusMode;
  gGetStatusMode = 0;
  if (mode == 2) {
    if (gMaintenanceOn) SwitchMaintenance(false);
    setDeviceOff();
  }
  cupsmsg::ClearReasons();
  return true;
}

void clean_print_head(const char*) {
  LookAtPrinter();
  WriteMaintenanceBlock("@PJL EXECUTE NORMALPURGE=ALL\r\n");
}

void print_self_test_page(const char* name) {
  LookAtPrinter();
  WriteMaintenanceBlock(PageCommand(name));
  cupsmsg::Printf("%s1 1\n", kPagePrefix);
}

void reportSupplyLevels() {
  prn::Flush();
  takePendingCancel();
  const bool maintenance = isQXMaintenanceAvailable();
  if (gGetStatusMode == 2) {
    if (maintenance) SwitchMaintenance(true);
    setDeviceOn();
    PauseUnlessCancelled(2.0);  // time for the printer to answer
  }
  takePendingCancel();
  getDeviceSupplyLevels(5.0);
  takePendingCancel();
  cupsmsg::ClearReasons();
  if (!maintenance) {
    getDeviceStatus(0.1);
  } else if (!isIPPPrinting()) {
    getDeviceStatus(10.0);
  }
  takePendingCancel();
  if (gGetStatusMode == 2) {
    if (maintenance) SwitchMaintenance(false);
    setDeviceOff();
  }
  takePendingCancel();
  if (gModelInfo.modelClass == 2 && gModelInfo.modelNumber >= 4) calibration::AutoCalibration(5.0);
}

void dummyPrint() {
  prn::Write(kUel);
  prn::Write("@PJL\n");
  prn::Write(kUel);
  prn::Flush();
}

void runCommand(const char* name, const char* value) {
  if (SameName(name, "Clean")) {
    clean_print_head(name);
  } else if (NameBegins(name, "Print")) {
    print_self_test_page(name);
  } else if (NameBegins(name, "PJL")) {
    // The PJL utilities need the back channel; in other modes they do
    // nothing. A failed write shows in the printer data's state, which the
    // command loop checks after each command.
    if (gGetStatusMode == 2) commandfilter::runPJLUtilityCommand(name, value);
  } else if (SameName(name, "ReportLevels")) {
    reportSupplyLevels();
  } else if (SameName(name, "StatusMessage")) {
    if (value != nullptr) showStatusMessage(std::strtoll(value, nullptr, 10));
  }
}

namespace {

// Printer data is handed on after each command; a write that failed or was
// cut short fails the job.
bool PrinterDataSent() {
  return prn::Flush() == 0 && !prn::Failed();
}

int FailJob() {
  cupsmsg::Error("Unable to send the command to the printer: the printer connection is gone\n");
  return 1;
}

}  // namespace

int commandFilterMain(int argc, char* argv[]) {
  setupLanguage();
  struct sigaction action {};
  action.sa_handler = cancelJob;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  // A reader that has gone away is a failed write, not a killed process.
  std::signal(SIGPIPE, SIG_IGN);

  gGetStatusMode = CheckBackChannel();

  if (argc != 6 && argc != 7) {
    cupsmsg::Printf("%s%s", kErrorPrefix,
                    "Need arguments: job-id user title copies options [file]\n");
    return 1;
  }
  cups_file_t* file = argc == 7 ? cupsFileOpen(argv[6], "r") : cupsFileStdin();
  if (file == nullptr) {
    cupsmsg::Printf("%s%s", kErrorPrefix, "Unable to open command file\n");
    sleep(5);
    return 1;
  }

  char line[1024];
  char* value = nullptr;
  int lineNumber = 0;
  int status = 0;
  while (cupsFileGetConf(file, line, sizeof line, &value, &lineNumber) != nullptr) {
    takePendingCancel();
    runCommand(line, value);
    if (!PrinterDataSent()) {
      status = FailJob();
      break;
    }
  }
  cupsFileClose(file);
  if (status != 0) return status;

  takePendingCancel();
  if (gGetStatusMode == 1 && NetworkQueue()) {
    dummyPrint();
    if (!PrinterDataSent()) return FailJob();
  }
  return 0;
}
