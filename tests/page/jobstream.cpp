/*
 * Parses a filter's output stream by its framing alone, and gives the page tests helpers to run a
 * filter, turn a page and make a PPD. ParseJob moves one cursor forward. The header ends after the
 * duplex command. Each page is its commands, the raster start sequence, a chain of length-prefixed
 * blocks and a form feed. Parsing stops when a language-exit sequence comes before the next raster
 * start, and the rest becomes the trailer. A broken frame returns at once with error set and ok
 * left false.
 */
#include "tests/page/jobstream.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

using namespace testsupport;

namespace pagetest {

// Counts records, not raster rows. A 300-row page at 150 dpi, where each row adds a repeat record,
// gives 128*4+88 = 600.
int StreamPage::rows() const {
  int n = 0;
  for (int b : blocks) n += b;
  return n;
}

JobStream ParseJob(const std::string& out) {
  JobStream job;
  std::smatch m;
  static const std::regex duplexCommand("\x1b&l[012]S");
  if (!std::regex_search(out, m, duplexCommand)) {
    job.error = "no duplex command";
    return job;
  }
  // The header keeps the duplex command; every later search starts just past it.
  std::size_t pos = static_cast<std::size_t>(m.position(0) + m.length(0));
  job.header = out.substr(0, pos);
  const std::string start = "\x1b*b1030m";
  while (true) {
    std::size_t raster = out.find(start, pos);
    std::size_t exitLanguage = out.find("\x1b%-12345X", pos);
    // If no raster start remains, or the exit sequence comes first, the pages are over and the
    // loop leaves pos at the start of the trailer.
    if (raster == std::string::npos || (exitLanguage != std::string::npos && exitLanguage < raster))
      break;
    StreamPage page;
    page.commands = out.substr(pos, raster - pos);
    pos = raster + start.size();
    std::size_t dataStart = pos;
    // Each block is decimal length, 'w', a zero byte, a count byte, then records. The length
    // covers everything after the 'w': "16w\0\x08" plus 14 records gives 1+1+14 = 16.
    while (pos < out.size() && out[pos] != '\f') {
      std::size_t digits = pos;
      while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
      // Needs at least one digit and room for 'w', the zero byte and the count byte.
      if (digits == pos || digits + 3 > out.size() || out[digits] != 'w' ||
          out[digits + 1] != '\0') {
        job.error = "bad block header at " + std::to_string(pos);
        return job;
      }
      long length = std::strtol(out.substr(pos, digits - pos).c_str(), nullptr, 10);
      // Cast through unsigned char so a count byte of 0x80 reads as 128 rather than a negative
      // number.
      page.blocks.push_back(static_cast<unsigned char>(out[digits + 2]));
      pos = digits + 1 + static_cast<std::size_t>(length);
      if (pos > out.size()) {
        job.error = "block past the end";
        return job;
      }
    }
    // Running off the end, including landing exactly on it, means the page never got its form
    // feed.
    if (pos >= out.size()) {
      job.error = "page without form feed";
      return job;
    }
    page.data = out.substr(dataStart, pos - dataStart);
    // Skips the form feed, which is kept out of page.data.
    ++pos;
    job.pages.push_back(page);
  }
  job.trailer = out.substr(pos);
  job.ok = true;
  return job;
}

RunResult RunFilter(const std::string& filter, const std::vector<Page>& pages,
                    const std::string& options, const std::string& ppd) {
  RunOptions run;
  run.program = BinPath(filter);
  run.args = FilterArgs(options);
  run.input = WriteRaster(pages);
  // The PPD path reaches the filter only through the environment.
  run.env["PPD"] = ppd;
  return RunProgram(run);
}

// Returns pixel (x, y) of the source's opposite corner, using the same header. For 1-bit rows,
// bits are read most significant first, so x = 9 is bit 6 of byte 1.
Page Turned(const Page& page) {
  const cups_page_header2_t& h = page.header;
  Page turned{h, std::vector<unsigned char>(page.pixels.size())};
  auto get = [&](unsigned x, unsigned y) -> unsigned char {
    const unsigned char* row =
        page.pixels.data() + static_cast<std::size_t>(y) * h.cupsBytesPerLine;
    if (h.cupsBitsPerColor == 8) return row[x];
    return (row[x / 8] >> (7 - x % 8)) & 1;
  };
  return MakePage(
      h, [&](unsigned x, unsigned y) { return get(h.cupsWidth - 1 - x, h.cupsHeight - 1 - y); });
}

std::string GrayPpd(int modelNumber, const std::string& extra) {
  std::ifstream in(FixturePath("gray.ppd"));
  std::stringstream text;
  text << in.rdbuf();
  // Rewrites every model number line of the fixture, then appends extra at the end and returns the
  // path of the new temporary file.
  std::string ppd = std::regex_replace(text.str(), std::regex("\\*cupsModelNumber: \\d+"),
                                       "*cupsModelNumber: " + std::to_string(modelNumber));
  return TempFile(ppd + extra, ".ppd");
}

}  // namespace pagetest
