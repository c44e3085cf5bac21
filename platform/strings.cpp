/*
 * Reads strings tables, maps from keys to text, in three forms. Parse sends bytes that start with
 * "bplist" to Plist. Other bytes are decoded to UTF-8 text; that text is parsed as an XML property
 * list when its first non-space character is '<', and otherwise by OldStyleParser. A property list
 * must be a dictionary whose values are all strings. The map compares transparently, so Find looks
 * up a string_view without building a string.
 */
#include "platform/strings.h"

#include <cstdint>
#include <utility>

#include "platform/plist.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::size_t kMaxStringsBytes = 16 * 1024 * 1024;

// Encodes one code point; callers pass at most 0x10FFFF and no lone surrogate. Example: U+00E9
// becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
// Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

std::optional<std::string> DecodeUtf16(std::string_view bytes, bool littleEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> char32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return littleEndian ? (b1 << 8 | b0) : (b0 << 8 | b1);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (IsHighSurrogate(u)) {
      // A high unit needs a low one right after it; a lone or reversed surrogate refuses the whole
      // text.
      if (i + 2 >= bytes.size() || !IsLowSurrogate(unit(i + 2))) return std::nullopt;
      u = CombineSurrogates(u, unit(i + 2));
      i += 2;
    } else if (IsLowSurrogate(u)) {
      return std::nullopt;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// The old-style form: a sequence of `key [= value];` with comments between.
class OldStyleParser {
 public:
  // Reads in one pass with pos_ as its only state; pos_ is never reset, so each parser reads its
  // text once.
  explicit OldStyleParser(std::string_view text) : s_(text) {}

  // The entries may be wrapped in braces. Unbraced text ends at its end; braced text must close
  // with '}' followed only by space or comments. A key without "= value" maps to itself, and a
  // repeated key keeps its last value.
  bool Parse(std::map<std::string, std::string, std::less<>>& entries) {
    if (!Skip()) return false;
    bool braced = Peek('{');
    if (braced) {
      ++pos_;
    }
    for (;;) {
      if (!Skip()) return false;
      if (pos_ == s_.size()) return !braced;
      if (braced && Peek('}')) {
        ++pos_;
        return Skip() && pos_ == s_.size();
      }
      std::optional<std::string> key = Token();
      if (!key || !Skip()) return false;
      std::optional<std::string> value = key;
      if (Peek('=')) {
        ++pos_;
        if (!Skip()) return false;
        value = Token();
        if (!value || !Skip()) return false;
      }
      if (!Peek(';')) return false;
      ++pos_;
      entries[std::move(*key)] = std::move(*value);
    }
  }

 private:
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  // Skips white space and comments; false on a comment that never ends.
  bool Skip() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        // The line end is left for the white-space branch to consume.
        std::size_t end = s_.find_first_of("\n\r", pos_);
        pos_ = end == std::string_view::npos ? s_.size() : end;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        std::size_t end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  std::optional<std::string> Token() {
    if (Peek('"') || Peek('\'')) return Quoted();
    std::size_t start = pos_;
    while (pos_ < s_.size() && IsWordChar(s_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(s_.substr(start, pos_ - start));
  }

  // Up to `most` digits of the base; none when there is not one.
  std::optional<char32_t> Digits(int base, int most) {
    // Values stay small: four hex digits are at most 0xFFFF, and three octal digits at most 0777.
    // Example: octal 0101 with most 3 reads 010, which is 8, and leaves the final 1.
    char32_t value = 0;
    int count = 0;
    while (count < most && pos_ < s_.size()) {
      char c = s_[pos_];
      int d = HexDigit(c);
      if (d < 0 || d >= base) break;
      value = value * base + d;
      ++pos_;
      ++count;
    }
    if (count == 0) return std::nullopt;
    return value;
  }

  // \U with up to four hex digits; a surrogate pair is two such escapes.
  std::optional<char32_t> UnicodeEscape() {
    std::optional<char32_t> u = Digits(16, 4);
    if (!u || IsLowSurrogate(*u)) return std::nullopt;
    if (!IsHighSurrogate(*u)) return u;
    if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || (s_[pos_ + 1] != 'U' && s_[pos_ + 1] != 'u')) {
      return std::nullopt;
    }
    pos_ += 2;
    std::optional<char32_t> low = Digits(16, 4);
    if (!low || !IsLowSurrogate(*low)) return std::nullopt;
    return CombineSurrogates(*u, *low);
  }

  std::optional<std::string> Quoted() {
    char quote = s_[pos_++];
    std::string out;
    for (;;) {
      // Text up to the next closing quote or backslash is copied as it is; the other quote
      // character needs no escape.
      std::size_t stop = s_.find_first_of(quote == '"' ? "\"\\" : "'\\", pos_);
      if (stop == std::string_view::npos) return std::nullopt;
      out.append(s_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      if (s_[stop] == quote) return out;
      // A backslash as the last character is an unfinished escape.
      if (pos_ == s_.size()) return std::nullopt;
      char c = s_[pos_];
      switch (c) {
        case 'a':
          out += '\a';
          ++pos_;
          break;
        case 'b':
          out += '\b';
          ++pos_;
          break;
        case 'f':
          out += '\f';
          ++pos_;
          break;
        case 'n':
          out += '\n';
          ++pos_;
          break;
        case 'r':
          out += '\r';
          ++pos_;
          break;
        case 't':
          out += '\t';
          ++pos_;
          break;
        case 'v':
          out += '\v';
          ++pos_;
          break;
        case 'U':
        case 'u': {
          ++pos_;
          std::optional<char32_t> u = UnicodeEscape();
          if (!u) return std::nullopt;
          AppendUtf8(out, *u);
          break;
        }
        default:
          if (c >= '0' && c <= '7') {
            // Octal above 0177 names a byte of the NeXTSTEP encoding: refused.
            std::optional<char32_t> byte = Digits(8, 3);
            if (!byte || *byte > 0x7F) return std::nullopt;
            out += static_cast<char>(*byte);
          } else {
            out += c;  // \" \' \\ and any other character stand for themselves
            ++pos_;
          }
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// A byte-order mark FF FE or FE FF selects little- or big-endian UTF-16. A UTF-8 mark is dropped,
// and anything else must already be valid UTF-8.
std::optional<std::string> DecodeStringsText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!IsValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<StringsTable> StringsTable::Parse(std::string_view bytes) {
  StringsTable table;
  std::optional<std::string> text;
  std::optional<Plist> list;
  // Binary lists are tested on the raw bytes, since they are not text to decode.
  if (bytes.starts_with("bplist")) {
    list = Plist::Parse(bytes);
    if (!list) return std::nullopt;
  } else {
    text = DecodeStringsText(bytes);
    if (!text) return std::nullopt;
    std::size_t first = text->find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (*text)[first] == '<') {
      list = Plist::Parse(*text);
      if (!list) return std::nullopt;
    }
  }
  if (list) {
    if (!list->Root().IsDictionary()) return std::nullopt;
    bool ok = true;
    // ForEach cannot stop early, so a bad entry clears ok and the rest are still visited. One
    // non-string value or invalid key refuses the whole table.
    list->Root().ForEach([&](std::string_view key, PlistNode value) {
      std::optional<std::string_view> s = value.String();
      if (!s || !IsValidUtf8(key)) {
        ok = false;
        return;
      }
      table.entries_[std::string(key)] = std::string(*s);
    });
    if (!ok) return std::nullopt;
    return table;
  }
  // Only text decoded without a property list reaches here, so text holds a value.
  if (!OldStyleParser(*text).Parse(table.entries_)) return std::nullopt;
  return table;
}

std::optional<StringsTable> StringsTable::ReadFile(const std::string& path) {
  std::optional<std::string> bytes = ReadWholeFile(path, kMaxStringsBytes);
  if (!bytes) return std::nullopt;
  return Parse(*bytes);
}

// The view points into the table's own string and is valid while the table lives.
std::optional<std::string_view> StringsTable::Find(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace platform
