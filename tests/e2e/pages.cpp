/*
 * Turns page images into grids of ink that can be compared. ReadPnm decodes P4/P5 bytes into
 * per-pixel darkness, and FromBits and OnSheet turn the printer's packed 1-bit rows into an image
 * of the whole sheet. Cells averages any image onto a fixed grid, and CompareInk tallies where two
 * grids disagree, drawing both as text when they do. RenderPdf runs pdftoppm into a temporary
 * folder and reads its pages back through ReadPnm. Both sides must be gridded with the same
 * columns and rows, since CompareInk rejects grids of different sizes.
 */
#include "tests/e2e/pages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/program.h"

namespace e2e {

// Reversing the row-by-row list moves cell (x, y) to (columns-1-x, rows-1-y), which is a half
// turn; columns and rows keep their values.
InkMap InkMap::Turned() const {
  InkMap t = *this;
  std::reverse(t.cells.begin(), t.cells.end());
  return t;
}

// An empty grid gives 0 instead of dividing by zero.
double InkMap::Total() const {
  double sum = 0;
  for (double c : cells) sum += c;
  return cells.empty() ? 0 : sum / static_cast<double>(cells.size());
}

bool ReadPnm(const std::string& bytes, Image* image) {
  std::size_t pos = 0;
  // Skips blanks and '#' comments up to the newline, then returns the next run of non-blank bytes.
  // At the end of input it returns an empty string, which atoi reads as 0, so the size check below
  // rejects it.
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  const std::string magic = token();
  if (magic != "P4" && magic != "P5") return false;
  image->width = std::atoi(token().c_str());
  image->height = std::atoi(token().c_str());
  // P4 has no maxval field, so 1 is used and the same check covers both formats.
  int maxval = magic == "P5" ? std::atoi(token().c_str()) : 1;
  // token stops on the single blank that ends the header; the pixel data starts just past it.
  ++pos;  // the one blank after the header
  if (image->width <= 0 || image->height <= 0 || maxval != (magic == "P5" ? 255 : 1)) return false;
  const std::size_t w = static_cast<std::size_t>(image->width);
  const std::size_t h = static_cast<std::size_t>(image->height);
  // P4 packs 8 pixels a byte, so a 1728-pixel fax row takes 216 bytes.
  const std::size_t rowBytes = magic == "P4" ? (w + 7) / 8 : w;
  if (bytes.size() < pos + rowBytes * h) return false;
  image->darkness.assign(w * h, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const unsigned char* row =
        reinterpret_cast<const unsigned char*>(bytes.data()) + pos + y * rowBytes;
    for (std::size_t x = 0; x < w; ++x)
      image->darkness[y * w + x] =
          magic == "P4" ? ((row[x / 8] >> (7 - x % 8)) & 1) : 1.0 - row[x] / 255.0;
  }
  return true;
}

Image FromBits(const std::vector<uint8_t>& bits, int widthBytes, long rows) {
  Image image;
  image.width = widthBytes * 8;
  image.height = static_cast<int>(rows);
  image.darkness.resize(static_cast<std::size_t>(image.width) * rows);
  for (long y = 0; y < rows; ++y)
    for (int x = 0; x < image.width; ++x)
      image.darkness[static_cast<std::size_t>(y) * image.width + x] =
          (bits[static_cast<std::size_t>(y) * widthBytes + x / 8] >> (7 - x % 8)) & 1;
  return image;
}

Image OnSheet(const std::vector<uint8_t>& bits, int widthBytes, long rows, double width,
              double height, double margin) {
  const Image printed = FromBits(bits, widthBytes, rows);
  // On A5 (595 points, 12-point margins), 1586 rows over 571 points give 1586*72/571 ≈ 199.98,
  // rounded to 200 dpi.
  const double dpi = std::round(rows * 72.0 / (height - 2 * margin));
  // The imageable width is 396 points, which is 1100 pixels at 200 dpi, rounded up to whole bytes
  // as 1104. Any wider row is taken as left margin.
  const long content = (std::lround((width - 2 * margin) * dpi / 72) + 7) / 8 * 8;
  const long skip = printed.width - content;  // the left margin sent as white bytes
  // 12 points at 200 dpi is 33.3 pixels, which rounds to 33.
  const long edge = std::lround(margin * dpi / 72);
  Image sheet;
  sheet.width = static_cast<int>(std::lround(width * dpi / 72));
  sheet.height = static_cast<int>(std::lround(height * dpi / 72));
  sheet.darkness.assign(static_cast<std::size_t>(sheet.width) * sheet.height, 0);
  // Rows and columns that would land past the sheet are dropped. A negative skip starts at column
  // 0.
  for (long y = 0; y < rows && y + edge < sheet.height; ++y)
    for (long x = std::max(skip, 0L); x < printed.width; ++x) {
      const long sx = x - skip + edge;
      if (sx < sheet.width)
        sheet.darkness[static_cast<std::size_t>(y + edge) * sheet.width + sx] =
            printed.darkness[static_cast<std::size_t>(y) * printed.width + x];
    }
  return sheet;
}

InkMap Cells(const Image& image, int columns, int rows) {
  InkMap map;
  map.columns = columns;
  map.rows = rows;
  map.cells.assign(static_cast<std::size_t>(columns) * rows, 0);
  std::vector<double> counts(map.cells.size(), 0);
  for (int y = 0; y < image.height; ++y) {
    // Integer scaling puts each pixel in exactly one cell. For example, row 1652 of 1653 with 33
    // rows gives 1652*33/1653 = 32. Averaging per cell lets images of different resolutions be
    // compared.
    const int cy = static_cast<int>(static_cast<long>(y) * rows / image.height);
    for (int x = 0; x < image.width; ++x) {
      const int cx = static_cast<int>(static_cast<long>(x) * columns / image.width);
      const std::size_t c = static_cast<std::size_t>(cy) * columns + cx;
      map.cells[c] += image.darkness[static_cast<std::size_t>(y) * image.width + x];
      counts[c] += 1;
    }
  }
  for (std::size_t i = 0; i < map.cells.size(); ++i)
    if (counts[i] > 0) map.cells[i] /= counts[i];
  return map;
}

namespace {

// One character per cell: ' ' white, then . : - = + * # % @ by darkness.
std::string Picture(const InkMap& map) {
  static const char kShades[] = " .:-=+*#%@";
  std::string out;
  for (int y = 0; y < map.rows; ++y) {
    out += "  |";
    for (int x = 0; x < map.columns; ++x) {
      double v = map.At(x, y);
      // Darkness 0.5 gives shade 1+4 = 5, which is '+'. Anything at or below 0.002 is drawn blank.
      int shade = v <= 0.002 ? 0 : 1 + std::min(8, static_cast<int>(v * 9));
      out += kShades[shade];
    }
    out += "|\n";
  }
  return out;
}

}  // namespace

std::string CompareInk(const InkMap& printed, const InkMap& reference, double tolerance) {
  if (printed.columns != reference.columns || printed.rows != reference.rows)
    return "grids of different sizes";
  std::ostringstream faults;
  int missing = 0, extra = 0, off = 0;
  for (int y = 0; y < reference.rows; ++y) {
    for (int x = 0; x < reference.columns; ++x) {
      const double r = reference.At(x, y), p = printed.At(x, y);
      if (r > 0.15 && p < 0.03) ++missing;
      // A cell the reference leaves white gets no ink: only edges of
      // neighbouring ink may reach into it.
      if (r < 0.002 && p > 0.05) ++extra;
      // One cell can count in more than one tally.
      if (std::fabs(r - p) > tolerance) ++off;
    }
  }
  if (missing + extra + off == 0) return "";
  faults << missing << " cells without the reference's ink, " << extra
         << " cells inked where the reference is white, " << off << " cells off by more than "
         << tolerance << "\nprinted:\n"
         << Picture(printed) << "reference:\n"
         << Picture(reference);
  return faults.str();
}

std::vector<Image> RenderPdf(const std::string& pdf, int dpi, std::string* error) {
  std::vector<Image> pages;
  const std::string dir = testsupport::TempDir();
  testsupport::RunOptions run;
  run.program = "/usr/bin/pdftoppm";
  run.args = {"-r", std::to_string(dpi), "-gray", pdf, dir + "/page"};
  run.channels = false;
  testsupport::RunResult r = testsupport::RunProgram(run);
  if (r.exitStatus != 0) {
    *error = "pdftoppm failed: " + r.err;
    return pages;
  }
  std::vector<std::string> files;
  // Pages are returned in sorted file-name order.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    Image image;
    // One unreadable file discards every page already read.
    if (!ReadPnm(testsupport::ReadFile(f), &image)) {
      *error = f + " is not a grey image";
      return {};
    }
    pages.push_back(std::move(image));
  }
  return pages;
}

}  // namespace e2e
