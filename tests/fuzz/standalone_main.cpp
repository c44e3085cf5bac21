// Runs fuzz inputs without libFuzzer: `raster_fuzz_<variant> [--timeout=SECONDS] FILE|DIR...`
// passes every FILE, and every file in each DIR (in name order), once to
// LLVMFuzzerTestOneInput. Each input's name is written before it runs, so a
// crash or a hang names its input; an input still running after the timeout
// (default 60 s) ends the run with status 1. Prints the count and exits 0
// when every input returned.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The standard error as it was at the start: the fuzz target quiets
// descriptor 2 while the filter runs.
int reportFd = STDERR_FILENO;
char timeoutMessage[512];

void Report(const std::string& text) {
  ssize_t n = ::write(reportFd, text.data(), text.size());
  (void)n;
}

void OnAlarm(int) {
  ssize_t n = ::write(reportFd, timeoutMessage, std::strlen(timeoutMessage));
  (void)n;
  _exit(1);
}

bool ReadInput(const fs::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  reportFd = ::dup(STDERR_FILENO);
  if (reportFd < 0) reportFd = STDERR_FILENO;
  const std::string program = fs::path(argv[0]).filename();
  unsigned timeout = 60;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--timeout=", 0) == 0) {
      timeout = static_cast<unsigned>(std::strtoul(arg.c_str() + 10, nullptr, 10));
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& e : fs::directory_iterator(arg, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(arg, ec)) {
      inputs.emplace_back(arg);
    } else {
      Report(program + ": " + arg + ": no such file or folder\n");
      return 2;
    }
  }
  if (inputs.empty()) {
    Report("usage: " + program + " [--timeout=SECONDS] FILE|DIR...\n");
    return 2;
  }

  signal(SIGALRM, OnAlarm);
  std::size_t count = 0;
  std::vector<uint8_t> bytes;
  for (const fs::path& input : inputs) {
    if (!ReadInput(input, &bytes)) {
      Report(program + ": " + input.string() + ": cannot be read\n");
      return 2;
    }
    std::snprintf(timeoutMessage, sizeof timeoutMessage, "no result after %u s\n", timeout);
    Report(input.string() + " ... ");
    const auto start = std::chrono::steady_clock::now();
    alarm(timeout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char done[64];
    std::snprintf(done, sizeof done, "%.2f s\n", seconds);
    Report(done);
    ++count;
  }
  Report(program + ": " + std::to_string(count) + " inputs run\n");
  return 0;
}
