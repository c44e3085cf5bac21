// What the parser fuzz targets share: the report channel, quiet standard
// streams, reading an input piece by piece, memory files and folders for the
// readers that take a path, and a backend on the other end of a side channel.
//
// Every target defines LLVMFuzzerTestOneInput and calls fuzz::Setup() first;
// fuzz_harness.cpp defines LLVMFuzzerInitialize for the libFuzzer builds.
// Printer data (descriptor 1) goes to /dev/null for the whole process; the
// status lines on descriptor 2 go there while a QuietStderr lives, unless
// TARSEL_FUZZ_VERBOSE is set.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fuzz {

// Once per process: standard output on /dev/null, a copy of standard error
// kept for Report. Cheap after the first call.
void Setup();

// Sends sanitizer reports to `fd` instead of descriptor 2; true when every
// report will go there (also when there is no sanitizer), so descriptor 2 may
// be quieted. Used by the standalone runs; libFuzzer reports on its own.
bool RouteSanitizerReports(int fd);

// Writes to the standard error the process started with.
[[gnu::format(printf, 1, 2)]] void Report(const char* format, ...);
// A fault of the harness itself (a system call that failed): reports and aborts.
[[noreturn]] void Fail(const char* what);
// A broken promise of the code under test: reports `what` and aborts, so
// that libFuzzer keeps the input.
[[noreturn]] void Fault(const std::string& what);
inline void Expect(bool ok, const std::string& what) {
  if (!ok) Fault(what);
}

// Descriptor 2 on /dev/null while the object lives (status lines of the code
// under test), sanitizer reports still on the real standard error.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  bool active_ = false;
};

// Reads an input front to back. Past its end every read gives 0 or nothing.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  explicit Input(std::string_view bytes) : rest_(bytes) {}

  bool Empty() const { return rest_.empty(); }
  uint8_t Byte();
  // A piece: one length byte, then that many bytes (fewer at the end); the
  // length byte 255 takes all that is left.
  std::string_view Piece();
  // A longer piece: a 2-byte big-endian length, then that many bytes (fewer
  // at the end).
  std::string_view LongPiece();
  // Text up to the next zero byte (dropped), or all that is left.
  std::string_view Field();
  std::string_view Rest();

 private:
  std::string_view rest_;
};

// A memory file with the given bytes; Path() names it for open(2).
class MemFile {
 public:
  explicit MemFile(std::string_view bytes = {});
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  void Replace(std::string_view bytes);
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A folder of this process below $TMPDIR (or /tmp), removed at exit.
const std::string& ProcessTempDir();
// Writes a whole file (creating its folders); aborts when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);
// Removes a file or a folder tree; missing is fine.
void RemoveTree(const std::string& path);

// The source tree (for fixtures and the shipped bundle).
const char* SourceDir();

// One request the filter wrote on the side channel.
struct SideRequest {
  uint8_t command = 0;
  std::string data;
};

// The backend at the other end of a side channel (a stream socketpair, as
// CUPS gives one to a filter). For each request it reads, it sends the
// pieces `answer` gives, one send each, and waits until the filter has read
// a piece before it sends the next. When the pieces of a request are sent
// and no new request follows soon, it ends its side (the filter sees the
// channel end instead of waiting out its timeout). `answer` runs on the
// backend's thread.
class SideChannelBackend {
 public:
  using Answer = std::function<std::vector<std::string>(const SideRequest&)>;
  explicit SideChannelBackend(Answer answer);
  // Ends the channel (both sides) and waits for the thread.
  ~SideChannelBackend();
  SideChannelBackend(const SideChannelBackend&) = delete;
  SideChannelBackend& operator=(const SideChannelBackend&) = delete;

  // The filter's end.
  int FilterFd() const { return filterFd_; }
  int Requests() const { return requests_; }

  // A side-channel message: command, status, 2-byte length, data.
  static std::string Message(uint8_t command, uint8_t status, std::string_view data);

 private:
  void Run();
  bool ReadRequest(SideRequest* request);
  bool WaitDrained();

  Answer answer_;
  int filterFd_ = -1;
  int backendFd_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace fuzz
