// Runs a built program the way CUPS runs a filter: arguments, environment,
// standard input, the back channel on descriptor 3 and the side channel on
// descriptor 4, and no other inherited descriptor.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitStatus = -1;  // exit code, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
  long maxRssKb = 0;    // the child's peak resident memory
  double seconds = 0;   // wall time from start to exit
};

struct RunOptions {
  std::string program;                     // path of the executable
  std::vector<std::string> args;           // argv[1...]
  std::map<std::string, std::string> env;  // added to a minimal environment
  std::string input;                       // written to standard input
  bool closeStdout = false;                // start with descriptor 1 closed
  bool stdoutReaderGone = false;           // descriptor 1 is a pipe whose reader has closed
  int sendSigtermAfterOutputBytes = -1;    // SIGTERM once this much output arrived
  // A stalled peer: standard input stays open after `input` is written (a
  // spooler that sends no more), and standard output is no longer read once
  // this much arrived (a printer that takes no data; -1 reads it all).
  bool holdStdinOpen = false;
  long stopReadingStdoutAfterBytes = -1;
  // SIGTERM this long after the start (-1: never); standard output is read
  // again from then on, so the cancel sequence can drain.
  int sendSigtermAfterMs = -1;
  // Descriptor 3 is the read end of a pipe and descriptor 4 one end of a
  // stream socketpair, as CUPS gives a filter its back and side channels;
  // the runner holds the other ends, sends nothing and answers nothing.
  // Without `channels` both descriptors are closed in the child.
  bool channels = true;
  int timeoutSeconds = 60;
};

RunResult RunProgram(const RunOptions& run);

// Everything in the open file from its start; the descriptor stays open.
std::string ReadFromStart(int fd);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// build/bin/<name>
std::string BinPath(const std::string& name);
// <source>/tests/fixtures/<name>
std::string FixturePath(const std::string& name);
// Writes text to a new temporary file and returns its path; removed at exit.
std::string TempFile(const std::string& contents, const std::string& suffix = "");
// A new temporary folder; removed at exit.
std::string TempDir();

// The standard filter arguments: job-id user title copies options.
std::vector<std::string> FilterArgs(const std::string& options = "",
                                    const std::string& user = "alice",
                                    const std::string& title = "job");

}  // namespace testsupport
