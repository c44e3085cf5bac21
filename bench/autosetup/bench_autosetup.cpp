// Each PPD edit on PPDs of 1, 10 and 50 MB, then each country row on 1 and
// 50 MB: its edits alone, and the whole program as a queue set-up runs it.
// Time per byte stays flat when the work is linear in the size of the text;
// the ratio columns give 50 MB against 1 MB (a little above 1 where 50 MB no
// longer fits the caches; a step that grows with the square of the size
// shows as a ratio in the tens). The whole program also parses the PPD with
// libcups, which would keep the translations of the user's language: the
// row PPDs hold their translations in the row's language.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "autosetup/ppdtext.h"
#include "autosetup/setup.h"
#include "platform/output.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::array<std::size_t, 3> kMegabytes = {1, 10, 50};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The compiled model PPD with blocks after its first line. Every block holds
// lines each edit must look at, and some it deletes, so deletions are spread
// over the whole text.
std::string MakePpd(std::size_t bytes) {
  std::string fixture =
      ReadFile(std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/autosetup/mono.ppd");
  std::size_t firstLine = fixture.find('\n') + 1;
  std::string ppd = fixture.substr(0, firstLine);
  ppd.reserve(bytes + fixture.size() + 4096);
  for (int block = 0; ppd.size() < bytes; ++block) {
    std::string n = std::to_string(block);
    ppd += "*% Block " + n + ": vendor data that the edits must walk past unchanged\n";
    ppd += "*x" + n + ".PageSize A4/A4: \"\"\n";
    ppd += "*x" + n + ".PageSize Postcard/Card " + n + ": \"\"\n";
    ppd += "*UIConstraints: *InputSlot Manual *PageSize Postcard\n";
    ppd += "*UIConstraints: *PageSize A4 *InputSlot Manual\n";
    ppd += "*QXBlock" + n + ": \"first line of a value\nsecond line\nthird line\"\n*End\n";
  }
  return ppd + fixture.substr(firstLine);
}

std::string WriteTemp(const std::string& text) {
  char path[] = "/tmp/bench-autosetup-XXXXXX";
  int fd = mkstemp(path);
  std::size_t done = 0;
  while (fd >= 0 && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  return path;
}

// A country row: the locale a queue set-up runs with, the country it gives
// and the language prefix of the translations libcups would keep for it.
struct Row {
  const char* name;
  const char* locale;
  const char* country;
  const char* language;
};

const Row kRows[] = {
    {"JP", "ja_JP.UTF-8", "JP", "ja"},         {"CN", "zh_CN.UTF-8", "CN", "zh_CN"},
    {"TW", "zh_TW.UTF-8", "TW", "zh_TW"},      {"KR", "ko_KR.UTF-8", "KR", "ko"},
    {"other (DE)", "de_DE.UTF-8", "DE", "de"}, {"none (C)", "C", "", "en"},
};

// The compiled model PPD (monochrome model 13) with blocks after its first
// line: translations in one language, which libcups would keep for that
// language, and translations, constraints and multi-line values that the
// edits of the rows delete or walk past. No other keyword repeats from block
// to block, so libcups's own attribute list stays small.
std::string MakeRowPpd(std::size_t bytes, const std::string& language) {
  std::string fixture =
      ReadFile(std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/autosetup/mono.ppd");
  std::size_t firstLine = fixture.find('\n') + 1;
  std::string ppd = fixture.substr(0, firstLine);
  ppd.reserve(bytes + fixture.size() + 4096);
  const std::string l = "*" + language + ".";
  for (int block = 0; ppd.size() < bytes; ++block) {
    std::string n = std::to_string(block);
    ppd += "*% Block " + n + ": vendor data that the edits must walk past unchanged\n";
    ppd += l + "QXNote A" + n + "/Note " + n + ": \"\"\n";
    ppd += l + "QXNote B" + n + "/Note " + n + ": \"\"\n";
    ppd += l + "PageSize A4/A4 " + n + ": \"\"\n";
    ppd += l + "PageSize Postcard/Card " + n + ": \"\"\n";
    ppd += l + "PageSize Executive/Executive " + n + ": \"\"\n";
    ppd += "*UIConstraints: *InputSlot Manual *PageSize Postcard\n";
    ppd += "*UIConstraints: *PageSize EnvDL *InputSlot Manual\n";
    ppd += l + "QXHelp H" + n + "/Help: \"first line of a value\nsecond line\nthird line\"\n*End\n";
  }
  return ppd + fixture.substr(firstLine);
}

// Seconds the program takes on the PPD with only LANG set and standard output
// going to /dev/null; a negative value when it failed or ran past the limit.
double RunProgram(const std::string& path, const char* locale, double limit) {
  std::string lang = std::string("LANG=") + locale;
  std::string program = TARSEL_AUTOSETUP;
  char* argv[] = {program.data(), const_cast<char*>("queue"), const_cast<char*>(path.c_str()),
                  nullptr};
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), lang.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (done == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
    }
    if (done < 0) return -1;
    if (seconds > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

struct Edit {
  const char* name;
  std::function<void(platform::Text&)> run;
};

// Best of a few runs, each on a fresh copy of the text.
double Seconds(const platform::Text& original, const Edit& edit, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    platform::Text text = original;
    auto start = Clock::now();
    edit.run(text);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::string_view kJapan[] = {
      "Executive", "210x270mm",  "195x270mm",          "184x260mm", "197x273mm",
      "ISOB5",     "3x5",        "FanFoldGermanLegal", "Env10",     "EnvDL",
      "EnvC5",     "EnvMonarch", "EnvPRC5Rotated"};
  std::string path;
  const std::vector<Edit> edits = {
      {"read and check the file",
       [&](platform::Text&) { autosetup::QXCFStringCreateWithPPDFile(path.c_str()); }},
      {"delete one choice",
       [](platform::Text& t) {
         autosetup::QXCFStringDeleteKeywordOption(t, "PageSize", "Postcard");
       }},
      {"delete the JP size list",
       [&](platform::Text& t) { autosetup::QXCFStringDeletePaperSizeArray(t, kJapan); }},
      {"change a default",
       [](platform::Text& t) {
         autosetup::QXCFStringChangeDefault(t, "Duplex", "DuplexNoTumble");
       }},
      {"change general information",
       [](platform::Text& t) {
         autosetup::QXCFStringChangeGeneralInformation(t, "ISOCountryCode", "DE");
       }},
      {"all edits of a JP run",
       [&](platform::Text& t) {
         autosetup::QXCFStringDeletePaperSizeArray(t, kJapan);
         autosetup::QXCFStringChangeDefault(t, "Duplex", "DuplexNoTumble");
         autosetup::QXCFStringChangeGeneralInformation(t, "ISOCountryCode", "JP");
       }},
  };

  std::vector<std::array<double, kMegabytes.size()>> nsPerByte(edits.size());
  for (std::size_t m = 0; m < kMegabytes.size(); ++m) {
    std::string bytes = MakePpd(kMegabytes[m] << 20);
    path = WriteTemp(bytes);
    std::optional<platform::Text> text = platform::Text::FromUtf8(bytes);
    for (std::size_t e = 0; e < edits.size(); ++e) {
      double s = Seconds(*text, edits[e], kMegabytes[m] == 1 ? 7 : kMegabytes[m] == 10 ? 3 : 2);
      nsPerByte[e][m] = s * 1e9 / static_cast<double>(bytes.size());
    }
    unlink(path.c_str());
  }

  prn::Printf("%-28s %14s %14s %14s %10s\n", "edit (ns per byte)", "1 MB", "10 MB", "50 MB",
              "50/1 MB");
  for (std::size_t e = 0; e < edits.size(); ++e) {
    prn::Printf("%-28s %14.3f %14.3f %14.3f %10.2f\n", edits[e].name, nsPerByte[e][0],
                nsPerByte[e][1], nsPerByte[e][2], nsPerByte[e][2] / nsPerByte[e][0]);
  }
  prn::Flush();

  // Each country row: its edits in-process (model 13, monochrome, as the
  // fixture), and the whole program, on 1 and 50 MB.
  constexpr std::size_t kRowMegabytes[] = {1, 50};
  constexpr double kLimitSeconds = 600;
  prn::Printf("\n%-12s %12s %12s %8s %12s %12s %8s\n", "row (ns/B)", "edits 1 MB", "50 MB",
              "50/1 MB", "run 1 MB", "50 MB", "50/1 MB");
  prn::Flush();
  const autosetup::ModelInfo model = {1, 13};
  for (const Row& row : kRows) {
    double edits[2], runs[2];
    for (std::size_t m = 0; m < 2; ++m) {
      std::string bytes = MakeRowPpd(kRowMegabytes[m] << 20, row.language);
      std::optional<platform::Text> text = platform::Text::FromUtf8(bytes);
      Edit adapt = {row.name,
                    [&](platform::Text& t) { autosetup::AdaptPpdText(t, model, row.country); }};
      const int repeats = m == 0 ? 5 : 2;
      edits[m] = Seconds(*text, adapt, repeats) * 1e9 / static_cast<double>(bytes.size());
      std::string file = WriteTemp(bytes);
      double best = -1;
      for (int i = 0; i < repeats; ++i) {
        double s = RunProgram(file, row.locale, kLimitSeconds);
        if (s < 0) {
          best = -1;
          break;
        }
        best = best < 0 ? s : std::min(best, s);
      }
      runs[m] = best < 0 ? -1 : best * 1e9 / static_cast<double>(bytes.size());
      unlink(file.c_str());
    }
    if (runs[0] < 0 || runs[1] < 0) {
      prn::Printf("%-12s %12.3f %12.3f %8.2f %12s\n", row.name, edits[0], edits[1],
                  edits[1] / edits[0], "failed or over the limit");
    } else {
      prn::Printf("%-12s %12.3f %12.3f %8.2f %12.3f %12.3f %8.2f\n", row.name, edits[0], edits[1],
                  edits[1] / edits[0], runs[0], runs[1], runs[1] / runs[0]);
    }
    prn::Flush();
  }
  return 0;
}
