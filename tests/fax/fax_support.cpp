#include "tests/fax/fax_support.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/program.h"

namespace faxtest {

namespace {

bool ReadNumber(const std::string& s, std::size_t* pos, long* value) {
  std::size_t start = *pos;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') ++*pos;
  if (*pos == start) return false;
  *value = std::strtol(s.substr(start, *pos - start).c_str(), nullptr, 10);
  return true;
}

bool Expect(const std::string& s, std::size_t* pos, const std::string& text) {
  if (s.compare(*pos, text.size(), text) != 0) return false;
  *pos += text.size();
  return true;
}

}  // namespace

FaxStream ParseFaxStream(const std::string& out) {
  FaxStream stream;
  std::size_t width = out.find("\x1bWIDTH[");
  std::size_t data = out.find("\x1bPUTDATA[");
  std::size_t pos = std::min(width, data);
  if (pos == std::string::npos) {
    stream.header = out;
    const std::string jobEnd = "\x1b%-12345X";
    if (out.size() > jobEnd.size() && out.ends_with(jobEnd)) {
      stream.header.resize(out.size() - jobEnd.size());
      stream.tail = jobEnd;
    }
    stream.wellFormed = true;
    return stream;
  }
  stream.header = out.substr(0, pos);
  for (;;) {
    FaxPage page;
    std::size_t at = pos;
    if (Expect(out, &at, "\x1bWIDTH[")) {
      if (!ReadNumber(out, &at, &page.widthLine) || !Expect(out, &at, "]\n")) return stream;
    }
    long length = 0;
    if (!Expect(out, &at, "\x1bPUTDATA[")) break;
    if (!ReadNumber(out, &at, &length) || !Expect(out, &at, ",")) return stream;
    if (at + static_cast<std::size_t>(length) > out.size()) return stream;
    page.g3 = out.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    if (!Expect(out, &at, "]\n")) return stream;
    stream.pages.push_back(std::move(page));
    pos = at;
  }
  stream.tail = out.substr(pos);
  stream.wellFormed = true;
  return stream;
}

Bitmap WhiteBitmap(long width, long height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.bits.assign(static_cast<std::size_t>(width * height), 0);
  return b;
}

Bitmap DecodeG3(const std::string& g3, bool* ok, std::string* diagnostics) {
  testsupport::RunSpec spec;
  spec.program = "/usr/bin/g3topbm";
  spec.args = {testsupport::TempFile(g3, ".g3")};
  testsupport::RunResult r = testsupport::RunProgram(spec);
  *ok = false;
  if (diagnostics) *diagnostics = r.err;
  Bitmap b;
  std::istringstream in(r.out);
  std::string magic;
  in >> magic >> b.width >> b.height;
  in.get();
  if (r.exitStatus != 0 || magic != "P4" || b.width <= 0 || b.height <= 0) return b;
  long rowBytes = (b.width + 7) / 8;
  std::string packed(static_cast<std::size_t>(rowBytes * b.height), '\0');
  in.read(packed.data(), static_cast<std::streamsize>(packed.size()));
  if (in.gcount() != static_cast<std::streamsize>(packed.size())) return b;
  b.bits.resize(static_cast<std::size_t>(b.width * b.height));
  for (long y = 0; y < b.height; ++y)
    for (long x = 0; x < b.width; ++x)
      b.Set(x, y,
            (static_cast<unsigned char>(packed[static_cast<std::size_t>(y * rowBytes + x / 8)]) >>
             (7 - x % 8)) &
                1);
  *ok = true;
  return b;
}

std::string FirstDifference(const Bitmap& got, const Bitmap& want) {
  std::ostringstream s;
  if (got.width != want.width || got.height != want.height) {
    s << "size " << got.width << "x" << got.height << ", expected " << want.width << "x"
      << want.height;
    return s.str();
  }
  for (long y = 0; y < want.height; ++y)
    for (long x = 0; x < want.width; ++x)
      if (got.At(x, y) != want.At(x, y)) {
        s << "pixel (" << x << "," << y << ") is " << (got.At(x, y) ? "black" : "white");
        return s.str();
      }
  return "";
}

}  // namespace faxtest
