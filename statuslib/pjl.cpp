#include "statuslib/pjl.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/output.h"
#include "platform/text.h"

namespace {

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Length of the well-formed UTF-8 character that starts at `at` (1 for
// ASCII), or 0 when the byte there does not start one.
std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() - at < length) return 0;
  return platform::IsValidUtf8(text.substr(at, length)) ? length : 0;
}

}  // namespace

namespace pjl {

int Line(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return 1;
  std::string line = "@PJL ";
  if (static_cast<std::size_t>(n) < sizeof small) {
    line.append(small, static_cast<std::size_t>(n));
  } else {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    line.append(big.data(), static_cast<std::size_t>(n));
  }
  line += '\n';
  return prn::Write(line);
}

}  // namespace pjl

std::string PjlQuotedText(const char* text) {
  std::string_view in = text ? text : "";
  std::string clean;
  clean.reserve(in.size());
  for (std::size_t at = 0; at < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[at]);
    std::size_t length = Utf8CharLength(in, at);
    if (length <= 1) {
      // ASCII, or a byte outside a well-formed character, taken on its own.
      clean += c == '"' || IsControl(c) ? ' ' : static_cast<char>(c);
      ++at;
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(in[at + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 control characters.
      clean += ' ';
      at += 2;
    } else {
      clean.append(in.substr(at, length));
      at += length;
    }
  }
  return clean;
}
