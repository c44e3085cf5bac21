// A mutable text held as valid UTF-8, searched and edited by byte position.
// Lines end in LF, CR, CR LF, NEXT LINE (U+0085), LINE SEPARATOR (U+2028)
// or PARAGRAPH SEPARATOR (U+2029); the last line may have no terminator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The length to which text is cut to keep at most `limit` bytes without
// splitting a UTF-8 character; the whole length when it fits.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);

// A line: [begin, contentEnd) is its text, [contentEnd, end) its terminator.
struct TextLine {
  std::size_t begin = 0;
  std::size_t contentEnd = 0;
  std::size_t end = 0;
};

class Text {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // None when the bytes are not valid UTF-8.
  static std::optional<Text> FromUtf8(std::string bytes);

  std::string_view View() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }

  // First occurrence of pattern at or after from, or npos.
  std::size_t Find(std::string_view pattern, std::size_t from = 0) const;
  // First occurrence of byte c at or after from, or npos.
  std::size_t FindByte(char c, std::size_t from = 0) const;

  // Puts with (valid UTF-8) in place of [begin, end).
  void Replace(std::size_t begin, std::size_t end, std::string_view with);
  // Removes the ranges, given in increasing order without overlap, in one pass.
  void Erase(const std::vector<std::pair<std::size_t, std::size_t>>& ranges);

  // Text (valid UTF-8) to put in place of [begin, end).
  struct Replacement {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string with;
  };
  // Puts each replacement in place, given in increasing order without
  // overlap, in one pass over the text.
  void Replace(const std::vector<Replacement>& replacements);

 private:
  explicit Text(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// Walks lines front to back. It remembers where the next terminator of each
// kind lies, so a whole walk reads every byte a bounded number of times.
// The text must not change while a scanner walks it.
class LineScanner {
 public:
  explicit LineScanner(const Text& text) : text_(text.View()) {}
  // The line from pos (< size) to its terminator: begin is pos, which never goes back.
  TextLine LineAt(std::size_t pos);

 private:
  // Position of the next terminator of one kind at or after the last query.
  struct Next {
    std::size_t pos = 0;
    bool known = false;
  };
  std::size_t Find(Next& next, std::size_t from,
                   std::size_t (*search)(std::string_view, std::size_t));

  std::string_view text_;
  Next lf_, cr_, nel_, sep_;
};

}  // namespace platform
