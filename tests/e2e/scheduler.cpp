/*
 * Implements the harness declared in scheduler.h. InstallPackage runs cmake --install into a
 * DESTDIR root and rewrites the PPDs' command-filter entry to point below that root. A Scheduler
 * keeps every cupsd file in one folder. WriteServerBin builds a ServerBin of links to the system's
 * programs with copies of ours laid over them. Start writes both configuration files, forks cupsd
 * in the foreground and polls its domain socket until it accepts. Clients and IPP queries then go
 * only through that socket. AddFilter, AddBackend and UsePackage must come before Start, because
 * WriteServerBin reads filters_ and backends_ only there. Stop scans the error log for sanitizer
 * reports.
 */
#include "tests/e2e/scheduler.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;

namespace {

// Copied into ServerBin as cupsd, and checked first by MissingPrerequisite.
const char kCupsd[] = "/usr/sbin/cupsd";
// The source of the links WriteServerBin makes, and of the cups-exec it copies.
const char kSystemServerBin[] = "/usr/lib/cups";

// The chmod comes after the write, so the mode applies whatever mode an existing file had and
// whatever the umask gave a new one; errors in either step are ignored.
void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << contents;
  chmod(path.c_str(), mode);
}

// Removing first replaces a symlink made earlier at this name with a real file, instead of writing
// the copy through the link; copy_file throws if the copy fails.
void CopyProgram(const std::string& from, const std::string& to, mode_t mode) {
  std::error_code ec;
  fs::remove(to, ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  chmod(to.c_str(), mode);
}

using Http = std::unique_ptr<http_t, decltype(&httpClose)>;
using Ipp = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// With the socket path as its host, CUPS connects over the domain socket. The connection is
// blocking with a 5000 ms timeout, and the Http is null when the connect fails.
Http Connect(const std::string& socket) {
  return Http(httpConnect2(socket.c_str(), 631, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000,
                           nullptr),
              &httpClose);
}

// Integers and enums become decimal text, so a job-state enum of 9 gives "9". Other tags, such as
// resolutions or ranges, go through ippAttributeString, which renders the whole attribute
// regardless of i and truncates the result to 1023 characters.
std::string ValueText(ipp_attribute_t* a, int i) {
  switch (ippGetValueTag(a)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
      return std::to_string(ippGetInteger(a, i));
    case IPP_TAG_BOOLEAN:
      return ippGetBoolean(a, i) ? "true" : "false";
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_URISCHEME:
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE:
    case IPP_TAG_MIMETYPE:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG: {
      const char* s = ippGetString(a, i, nullptr);
      // A null string becomes "".
      return s ? s : "";
    }
    default: {
      char buf[1024];
      ippAttributeString(a, buf, sizeof buf);
      return buf;
    }
  }
}

}  // namespace

// Returns the first program, in list order (the fixed ones, then the caller's), that is not
// executable; only after all pass is root checked. "" means the test can run.
std::string MissingPrerequisite(const std::vector<std::string>& programs) {
  std::vector<std::string> all = {kCupsd, "/usr/lib/cups/daemon/cups-exec", "/usr/sbin/lpadmin",
                                  "/usr/bin/lp", "/usr/bin/lpstat"};
  all.insert(all.end(), programs.begin(), programs.end());
  for (const std::string& p : all)
    if (access(p.c_str(), X_OK) != 0)
      return p + " is missing: install the Debian packages of scripts/deps.sh (make test does)";
  if (geteuid() != 0) return "cupsd runs filters only from root-owned folders: run as root";
  return "";
}

// Mode 0755 lets the lp user pass through to the folders made inside it.
std::string TestDir() {
  std::string dir = testsupport::TempDir();
  chmod(dir.c_str(), 0755);
  return dir;
}

// Ownership changes only if an lp user exists; otherwise the folder keeps the test's owner. With
// mode 0755, only the owner may write into it.
std::string WritableByLp(const std::string& path) {
  fs::create_directories(path);
  if (const passwd* lp = getpwnam("lp")) {
    if (chown(path.c_str(), lp->pw_uid, lp->pw_gid) != 0) {
      // Left as it is: the job's files then fail to appear, which the test reports.
    }
  }
  chmod(path.c_str(), 0755);
  return path;
}

// Each location is the DESTDIR root plus a path fixed at build time.
std::string Package::filterDir() const {
  return root + E2E_FILTER_DIR;
}
std::string Package::ppdDir() const {
  return root + "/ppd";
}
std::string Package::autoSetup() const {
  return root + E2E_BIN_DIR + "/TarselAutoSetup";
}
std::string Package::tarselRoot() const {
  // Trailing slashes are stripped so the appended "/Library/..." never doubles a slash: a base of
  // "/opt/" gives root+"/opt", and a base of "/" gives root itself.
  std::string base = E2E_TARSEL_ROOT;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return root + base;
}
std::string Package::commandFilter() const {
  return tarselRoot() +
         "/Library/Printers/Tarsel/Filter/commandtovesk.bundle/Contents/MacOS/commandtovesk";
}
// directory_iterator throws if ppdDir does not exist yet, that is, before InstallPackage made it.
std::vector<std::string> Package::PpdNames() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(ppdDir()))
    if (entry.path().extension() == ".ppd") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult InstallPackage(const std::string& root, Package* package) {
  package->root = root;
  // Mode 0755 on the root lets lp reach the installed filters and PPDs.
  fs::create_directories(root);
  chmod(root.c_str(), 0755);
  testsupport::RunOptions run;
  run.program = "/usr/bin/cmake";
  run.args = {"--install", E2E_BUILD_DIR};
  run.env = {{"DESTDIR", root}};
  // The install gets 120 s before RunProgram's timeout applies.
  run.channels = false;
  run.timeoutSeconds = 120;
  testsupport::RunResult r = testsupport::RunProgram(run);
  if (r.exitStatus != 0)
    return ::testing::AssertionFailure() << "cmake --install failed:\n" << r.out << r.err;

  // The PPDs as an install with TARSEL_ROOT=root gives them: the command
  // filter entry runs through the root.
  fs::create_directories(package->ppdDir());
  // The PPDs as cmake installed them, before the rewrite below.
  const std::string installed = root + E2E_PPD_DIR;
  if (!fs::is_directory(installed))
    return ::testing::AssertionFailure() << "no PPDs installed in " << installed;
  // Only lines beginning with exactly this prefix are changed. For example, ...command 0
  // /Library/.../commandtovesk" becomes ...command 0 ROOT/Library/.../commandtovesk", with ROOT
  // being the DESTDIR.
  const std::string entry = "*cupsFilter: \"application/vnd.cups-command 0 ";
  int count = 0;
  for (const auto& file : fs::directory_iterator(installed)) {
    if (file.path().extension() != ".ppd") continue;
    std::istringstream in(ReadFile(file.path()));
    std::string line, out;
    while (std::getline(in, line)) {
      if (line.starts_with(entry)) line = entry + root + line.substr(entry.size());
      // getline drops each newline, so one is added back after every line, the last one included.
      out += line + "\n";
    }
    // Each rewritten PPD keeps its file name under ppdDir, where Package::Ppd finds it.
    WriteFile(package->Ppd(file.path().filename()), out);
    ++count;
  }
  // Zero .ppd files fails even when the folder exists.
  if (count == 0) return ::testing::AssertionFailure() << "no PPDs in " << installed;
  if (access(package->commandFilter().c_str(), X_OK) != 0)
    return ::testing::AssertionFailure() << "no command filter at " << package->commandFilter();
  return ::testing::AssertionSuccess();
}

// Binding port 0 lets the kernel choose a free port. The socket is closed before cupsd binds, so
// another process could take the port in between; 0 is returned if bind or getsockname fails.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

pid_t StartDaemon(const std::vector<std::string>& argv, const std::string& log) {
  // The strings are copied before the fork so the char pointers stay valid in the child until
  // execve.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Dies with the test, even when the test itself is killed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl ran, the death signal would never arrive, so the child gives
  // up.
  if (getppid() != parent) _exit(127);
  // Standard input comes from /dev/null, and stdout and stderr go to the truncated log.
  int null = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 0);
  dup2(out, 1);
  dup2(out, 2);
  // Closes every inherited descriptor above 2, so none of the test's files or sockets stay open in
  // the daemon.
  close_range(3, ~0U, 0);
  // The daemon gets only this fixed environment, not the test's; any sanitizer options reach its
  // programs through SetEnv lines instead.
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                        const_cast<char*>("LANG=C"), nullptr};
  execve(cargs[0], cargs.data(), envp);
  // The pid returned to the parent is positive even when execve fails; Start detects that through
  // waitpid and exit status 127.
  _exit(127);
}

// Polls every 20 ms without blocking until the process is reaped. After the deadline it records a
// test failure, sends SIGKILL and waits blocking; a waitpid error also ends the loop.
void StopDaemon(pid_t pid, int seconds) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "process " << pid << " ignored SIGTERM for " << seconds << " s";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string SimUri(const std::string& scenario, const std::string& out, const std::string& name,
                   const std::string& host) {
  return "sim:" + (host.empty() ? "" : "//" + host) + scenario + "?save=" + out + "/" + name +
         ".prn&log=" + out + "/" + name + ".log";
}

// Accepts copies at most sizeof(sun_path)-1 bytes of this socket path, so the folder's path must
// be short enough to fit.
Scheduler::Scheduler(const std::string& dir) : dir_(dir), socket_(dir + "/cups.sock") {}

void Scheduler::UsePackage(const Package& package) {
  AddFilter(package.filterDir());
  SetTarselRoot(package.tarselRoot());
  AddBackend("sim", testsupport::BinPath("sim"));
}

::testing::AssertionResult Scheduler::WriteServerBin() {
  // Links to the system's programs, then copies of ours over them: CUPS
  // runs only root-owned programs that no one else may write, in folders of
  // the same kind.
  const std::string bin = dir_ + "/bin";
  // create_symlink throws when an entry of that name already exists, as it would after an earlier
  // Start in the same folder.
  for (const char* sub : {"backend", "filter", "daemon", "driver", "notifier", "monitor"}) {
    const std::string to = bin + "/" + sub;
    fs::create_directories(to);
    chmod(to.c_str(), 0755);
    const std::string from = std::string(kSystemServerBin) + "/" + sub;
    // A subfolder the system lacks stays empty but still exists.
    if (!fs::is_directory(from)) continue;
    for (const auto& entry : fs::directory_iterator(from))
      fs::create_symlink(entry.path(), to + "/" + entry.path().filename().string());
  }
  // Copies: an AppArmor profile for the system's cupsd would keep it out of
  // this folder.
  CopyProgram(kSystemServerBin + std::string("/daemon/cups-exec"), bin + "/daemon/cups-exec", 0755);
  CopyProgram(kCupsd, bin + "/cupsd", 0755);
  // A folder contributes each of its entries and a file only itself. Each program must be
  // executable, and a later program with the same name replaces an earlier one.
  for (const std::string& filter : filters_) {
    std::vector<fs::path> programs;
    if (fs::is_directory(filter)) {
      for (const auto& entry : fs::directory_iterator(filter)) programs.push_back(entry.path());
    } else {
      programs.push_back(filter);
    }
    for (const fs::path& p : programs) {
      if (access(p.c_str(), X_OK) != 0)
        return ::testing::AssertionFailure() << "filter " << p << " is missing";
      CopyProgram(p, bin + "/filter/" + p.filename().string(), 0755);
    }
  }
  for (const Backend& b : backends_) {
    if (access(b.path.c_str(), X_OK) != 0)
      return ::testing::AssertionFailure() << "backend " << b.path << " is missing";
    // The backend's mode is kept, because CUPS decides from it which user the backend runs as.
    CopyProgram(b.path, bin + "/backend/" + b.name, b.mode);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Scheduler::Start() {
  for (const char* sub : {"root", "spool", "spool/tmp", "state", "cache"})
    fs::create_directories(dir_ + "/" + sub);
  // 0755 so lp can reach the spool and ServerBin below it.
  chmod(dir_.c_str(), 0755);
  if (auto ok = WriteServerBin(); !ok) return ok;
  // The port must be chosen before cupsd.conf is written, since its Listen line names it.
  port_ = FreeLoopbackPort();

  std::string files;
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"ServerRoot", dir_ + "/root"},
                                                        {"ServerBin", dir_ + "/bin"},
                                                        {"StateDir", dir_ + "/state"},
                                                        {"CacheDir", dir_ + "/cache"},
                                                        {"RequestRoot", dir_ + "/spool"},
                                                        {"TempDir", dir_ + "/spool/tmp"},
                                                        {"ErrorLog", errorLog()},
                                                        {"AccessLog", dir_ + "/access_log"},
                                                        {"PageLog", dir_ + "/page_log"},
                                                        {"Printcap", dir_ + "/printcap"},
                                                        {"SystemGroup", "root"},
                                                        {"FileDevice", "Yes"}})
    files += key + " " + value + "\n";
  // Added only when SetTarselRoot (or UsePackage) gave a root.
  if (!tarselRoot_.empty()) files += "SetEnv TARSEL_ROOT " + tarselRoot_ + "\n";
  // A sanitizer build's options reach the programs the scheduler runs, as
  // they reach those the tests run themselves.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name); value && *value)
      files += std::string("SetEnv ") + name + " " + value + "\n";
  WriteFile(dir_ + "/cups-files.conf", files);
  // The socket and one loopback port; a failed job is aborted rather than
  // stopping its queue.
  WriteFile(dir_ + "/cupsd.conf",
            "LogLevel debug\n"
            "MaxLogSize 0\n"
            "Listen " +
                socket_ + "\nListen 127.0.0.1:" + std::to_string(port_) +
                "\n"
                "Browsing Off\n"
                "WebInterface No\n"
                "DefaultAuthType None\n"
                "ErrorPolicy abort-job\n"
                "JobKillDelay 5\n"
                "<Policy default>\n"
                "  <Limit All>\n"
                "    Order deny,allow\n"
                "  </Limit>\n"
                "</Policy>\n");

  // cupsd's own standard output and error go here, apart from error_log; Start shows this file
  // when cupsd exits early.
  const std::string out = dir_ + "/cupsd.out";
  // -f keeps cupsd in the foreground, so pid_ is cupsd itself and waitpid can see it exit.
  pid_ = StartDaemon(
      {dir_ + "/bin/cupsd", "-f", "-c", dir_ + "/cupsd.conf", "-s", dir_ + "/cups-files.conf"},
      out);
  if (pid_ < 0) return ::testing::AssertionFailure() << "fork failed";
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Each round first checks for an early exit, so a bad configuration is reported with cupsd's
  // output instead of a 10 s wait.
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return ::testing::AssertionFailure() << "cupsd exited with status " << status << "\n"
                                           << ReadFile(out) << LogExcerpt();
    }
    if (Accepts()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::testing::AssertionFailure() << "cupsd did not listen within 10 s\n" << LogExcerpt();
}

bool Scheduler::Running() {
  int status = 0;
  // Reaps an exited daemon and clears pid_, so Stop will not signal a reused pid.
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

void Scheduler::Stop() {
  if (pid_ <= 0) return;
  // cupsd stops the jobs in progress (their filters and backends) itself.
  StopDaemon(pid_, 15);
  pid_ = -1;
  // What the jobs' programs wrote to standard error is in the log: in a
  // sanitizer build a report there fails the test.
  const std::string log = ReadFile(errorLog());
  // Reports only the first occurrence of each kind, starting up to 300 bytes before it and taking
  // at most 4000 bytes.
  for (const char* report :
       {"==ERROR: AddressSanitizer", "==ERROR: LeakSanitizer", ": runtime error: "}) {
    const std::size_t at = log.find(report);
    if (at != std::string::npos)
      ADD_FAILURE() << "a program run by the scheduler reported:\n"
                    << log.substr(at > 300 ? at - 300 : 0, 4000);
  }
}

// Succeeds once cupsd listens on the socket; nothing is sent.
bool Scheduler::Accepts() const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

std::string Scheduler::LogExcerpt() const {
  std::istringstream in(ReadFile(errorLog()));
  std::vector<std::string> jobLines;
  std::string errors, line;
  while (std::getline(in, line)) {
    // Lines beginning "E " are the log's error-level lines.
    if (line.starts_with("E ")) errors += line + "\n";
    // The backends' notes of every block they pass on say nothing here.
    if (line.find("] [Job ") != std::string::npos &&
        line.find(" bytes of print data") == std::string::npos)
      jobLines.push_back(line);
  }
  std::string tail;
  // Only the last 80 job lines are kept: from 200 lines, indices 120 to 199.
  std::size_t first = jobLines.size() > 80 ? jobLines.size() - 80 : 0;
  for (std::size_t i = first; i < jobLines.size(); ++i) tail += jobLines[i] + "\n";
  return "--- errors in " + errorLog() + ":\n" + errors + "--- last job lines:\n" + tail;
}

testsupport::RunResult Scheduler::Client(const std::string& program,
                                         const std::vector<std::string>& args,
                                         int timeoutSeconds) const {
  testsupport::RunOptions run;
  run.program = program;
  // -h and the socket come first so the client never reaches the system's scheduler.
  run.args = {"-h", socket_};
  run.args.insert(run.args.end(), args.begin(), args.end());
  // HOME is the scheduler's folder.
  run.env = {{"HOME", dir_}};  // no personal lpoptions
  run.channels = false;
  run.timeoutSeconds = timeoutSeconds;
  return testsupport::RunProgram(run);
}

std::string Scheduler::AddQueue(const std::string& queue, const std::string& uri,
                                const std::string& ppd,
                                const std::vector<std::string>& more) const {
  // -E enables the queue and makes it accept jobs.
  std::vector<std::string> args = {"-p", queue, "-E", "-v", uri, "-P", ppd};
  args.insert(args.end(), more.begin(), more.end());
  testsupport::RunResult r = Client("/usr/sbin/lpadmin", args);
  if (r.exitStatus == 0) return "";
  return "lpadmin -p " + queue + " failed (" + std::to_string(r.exitStatus) + "): " + r.err +
         LogExcerpt();
}

int JobIdOf(const std::string& lpOutput, const std::string& queue) {
  const std::string mark = queue + "-";
  std::size_t at = lpOutput.find("request id is " + mark);
  if (at == std::string::npos) return 0;
  // 14 is the length of "request id is ". For "request id is usb-12 (1 file(s))" and queue "usb",
  // the mark is "usb-" and atoi reads 12.
  return std::atoi(lpOutput.c_str() + at + 14 + mark.size());
}

int Scheduler::Submit(const std::string& queue, const std::vector<std::string>& args,
                      std::string* error) const {
  std::vector<std::string> all = {"-d", queue};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::RunResult r = Client("/usr/bin/lp", all);
  // The id is also 0 when lp succeeds but prints no parsable id; *error is set in both cases.
  int id = r.exitStatus == 0 ? JobIdOf(r.out, queue) : 0;
  if (id == 0 && error) *error = "lp failed: " + r.out + r.err + LogExcerpt();
  return id;
}

// state stays 0 if the connection or request fails or the attribute is absent.
JobState Scheduler::QueryJob(int jobId) const {
  JobState result;
  Http http = Connect(socket_);
  if (!http) return result;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  // cupsDoRequest frees the request, so only the response is owned here.
  Ipp response(cupsDoRequest(http.get(), request, "/"), &ippDelete);
  if (!response) return result;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
    result.state = ippGetInteger(a, 0);
  if (ipp_attribute_t* a =
          ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT))
    result.message = ippGetString(a, 0, nullptr);
  // Each reason is appended in brackets after the message: an empty message with reason
  // job-completed-successfully gives " [job-completed-successfully]".
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD))
    for (int i = 0; i < ippGetCount(a); ++i)
      result.message += std::string(" [") + ippGetString(a, i, nullptr) + "]";
  return result;
}

JobState Scheduler::WaitForJob(int jobId, int seconds) const {
  JobState job;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    job = QueryJob(jobId);
    // IPP_JSTATE_STOPPED and every state above it (canceled, aborted, completed) end the wait. On
    // timeout the last query's result is returned, and with 0 seconds the default state 0.
    if (job.state >= IPP_JSTATE_STOPPED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return job;
}

Attributes Scheduler::PrinterAttributes(const std::string& queue) const {
  Attributes result;
  Http http = Connect(socket_);
  if (!http) return result;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  Ipp response(cupsDoRequest(http.get(), request, "/"), &ippDelete);
  if (!response) return result;
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
       a = ippNextAttribute(response.get())) {
    // Attributes without a name, such as those IPP uses between groups, are skipped.
    if (!ippGetName(a)) continue;
    // Values of attributes that share a name are appended under one key.
    std::vector<std::string>& values = result[ippGetName(a)];
    for (int i = 0; i < ippGetCount(a); ++i) values.push_back(ValueText(a, i));
  }
  return result;
}

}  // namespace e2e
