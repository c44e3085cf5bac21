/*
 * Small text helpers: escaping bytes into printable text and reading scenario escapes back, hex
 * digits, normalized forms of PJL lines and OIDs that make matching exact, signal names, and a
 * bounded integer parser.
 */
#include "tools/printersim/text.h"

#include <string.h>

#include <cctype>

namespace printersim {

// Printable ASCII passes through unchanged, except the quote and the backslash. Named control
// bytes get letter escapes, and every other byte becomes \xHH in lower case, e.g. 0x07 gives \x07.
// Unescape reads each of these forms back.
std::string Escape(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case 0x1b:
        out += "\\e";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts the escapes that Escape writes, plus \0 for a NUL byte. Any other letter after a
// backslash, or a backslash at the end, is a fault.
bool Unescape(std::string_view text, std::string* out, std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= text.size()) {
      *error = "a backslash ends the text";
      return false;
    }
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case '"':
        *out += '"';
        break;
      case 'r':
        *out += '\r';
        break;
      case 'n':
        *out += '\n';
        break;
      case 't':
        *out += '\t';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'e':
        *out += '\x1b';
        break;
      case '0':
        *out += '\0';
        break;
      case 'x': {
        // Each digit is checked to exist, so "\x4" at the end fails instead of reading past the
        // text.
        int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hexadecimal digits";
          return false;
        }
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  return true;
}

// Upper-cases, drops leading and trailing blanks, turns each run of blanks into one space and
// removes blanks next to '=', e.g. " @pjl  set x = 1 " becomes "@PJL SET X=1".
std::string NormalizePjl(std::string_view line) {
  std::string out;
  bool blank = false;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank && c != '=' && out.back() != '=') out += ' ';
    blank = false;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Removes trailing NULs and one leading dot, e.g. ".1.3.6" becomes "1.3.6".
std::string NormalizeOid(std::string_view oid) {
  while (!oid.empty() && oid.back() == '\0') oid.remove_suffix(1);
  if (!oid.empty() && oid.front() == '.') oid.remove_prefix(1);
  return std::string(oid);
}

// Falls back to the number when the platform has no abbreviation for the signal.
std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? name : std::to_string(signal);
}

// Accepts an optional '-' and then 1 to 18 digits, which always fit in 64 bits without overflow. A
// '+', blanks or empty text fail.
bool ParseInt(std::string_view text, std::int64_t* value) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace printersim
