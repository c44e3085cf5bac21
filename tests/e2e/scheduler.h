// The harness of the end-to-end tests: the package installed into a
// temporary root, and a private CUPS scheduler (cupsd in the foreground,
// child of the test) with all its files in one folder, its own ServerBin of
// links to the system's filters and backends plus ours, a domain socket and
// a loopback port. Clients (lpadmin, lp, lpstat, ipptool) talk to it only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace e2e {

// Skips the test (returns the reason) when something the scheduler needs is
// missing: the CUPS programs, or root (cupsd runs filters only from
// root-owned folders).
std::string MissingPrerequisite(const std::vector<std::string>& programs = {});

// A new temporary folder (removed at exit) that CUPS's User (lp) may enter:
// the scheduler's folder and the package's root go inside it.
std::string TestDir();

// A folder that processes running as CUPS's User (lp) may write: the
// simulator's saved jobs and logs go there.
std::string WritableByLp(const std::string& path);

// The package as `make install` lays it out, into DESTDIR `root`, and with
// the PPDs' command filter entry naming the programs below that root (what
// an install with TARSEL_ROOT=root gives).
struct Package {
  std::string root;                // DESTDIR
  std::string tarselRoot() const;  // the root of the /Library folders below it
  std::string filterDir() const;   // CUPS filters
  std::string ppdDir() const;      // PPDs, rewritten for the root
  std::string autoSetup() const;   // TarselAutoSetup
  std::string commandFilter() const;
  std::string Ppd(const std::string& name) const { return ppdDir() + "/" + name; }
  std::vector<std::string> PpdNames() const;
};
::testing::AssertionResult InstallPackage(const std::string& root, Package* package);

struct JobState {
  int state = 0;        // ipp_jstate_t, 0 when unknown
  std::string message;  // job-printer-state-message and job-state-reasons
};

// Attribute values as text (keywords, names, integers, enums as numbers).
using Attributes = std::map<std::string, std::vector<std::string>>;

class Scheduler {
 public:
  explicit Scheduler(const std::string& dir);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler() { Stop(); }

  // Our programs: filters copied into ServerBin/filter (a program path, or
  // a folder whose programs are all taken), backends into ServerBin/backend
  // with their mode (0755 runs as lp, 0700 as root).
  void AddFilter(const std::string& path) { filters_.push_back(path); }
  void AddBackend(const std::string& name, const std::string& path, mode_t mode = 0755) {
    backends_.push_back({name, path, mode});
  }
  // SetEnv TARSEL_ROOT for the filters.
  void SetTarselRoot(const std::string& root) { tarselRoot_ = root; }
  // The installed package's filters and root, and the printer simulator as
  // the backend "sim" (run as lp).
  void UsePackage(const Package& package);

  // Writes the configuration and ServerBin, starts cupsd and waits until it
  // accepts connections.
  ::testing::AssertionResult Start();
  void Stop();
  bool Running();

  const std::string& dir() const { return dir_; }
  const std::string& socket() const { return socket_; }
  int port() const { return port_; }
  std::string errorLog() const { return dir_ + "/error_log"; }
  // The error lines and the last job lines of the scheduler's log.
  std::string LogExcerpt() const;

  // Runs a CUPS client against this scheduler (-h SOCKET first).
  testsupport::RunResult Client(const std::string& program, const std::vector<std::string>& args,
                                int timeoutSeconds = 30) const;
  // lpadmin -p QUEUE -E -v URI -P PPD [more]; a failure message or "".
  std::string AddQueue(const std::string& queue, const std::string& uri, const std::string& ppd,
                       const std::vector<std::string>& more = {}) const;
  // lp -d QUEUE args...: the job id, or 0 (with the reason in *error).
  int Submit(const std::string& queue, const std::vector<std::string>& args,
             std::string* error) const;
  // Polls the job until it has ended (completed, cancelled, aborted) or is
  // stopped, or the time is up.
  JobState WaitForJob(int jobId, int seconds) const;
  JobState QueryJob(int jobId) const;
  Attributes PrinterAttributes(const std::string& queue) const;

 private:
  bool Accepts() const;
  ::testing::AssertionResult WriteServerBin();

  struct Backend {
    std::string name, path;
    mode_t mode;
  };
  std::string dir_;
  std::string socket_;
  int port_ = 0;
  std::string tarselRoot_;
  std::vector<std::string> filters_;
  std::vector<Backend> backends_;
  pid_t pid_ = -1;
};

// The device URI of a simulated printer: the scenario, and the job's bytes
// and the simulator's log kept as OUT/NAME.prn and OUT/NAME.log. A host
// ending in "._riousbprint._tcp.local" makes the filters take the printer
// for a shared USB printer (status over the back channel); without a host
// it is a network printer (status over SNMP).
std::string SimUri(const std::string& scenario, const std::string& out, const std::string& name,
                   const std::string& host = "");

// The job id in lp's "request id is QUEUE-N (1 file(s))", or 0.
int JobIdOf(const std::string& lpOutput, const std::string& queue);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Starts a program with its output into `log`, dying with the test; the
// pid, or -1.
pid_t StartDaemon(const std::vector<std::string>& argv, const std::string& log);
// SIGTERM, then SIGKILL after `seconds`; reaps it.
void StopDaemon(pid_t pid, int seconds = 5);

}  // namespace e2e
