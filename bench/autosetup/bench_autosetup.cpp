// Each PPD edit on PPDs of 1, 10 and 50 MB. Time per byte stays flat when an
// edit is linear in the size of the text; the last column is its ratio to 1 MB
// (a little above 1 where 50 MB no longer fits the caches). The whole program
// also parses the PPD with libcups, whose time is not ours to measure here.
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
#include "statuslib/output.h"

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
  return 0;
}
