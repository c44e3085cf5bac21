// Strings tables (".strings" files), in their standard forms:
// - old-style pairs, `"key" = "value";`, with `//` and `/* */` comments,
//   backslash escapes (\n \t \" \\ \U20AC, octal \101 ...), unquoted words
//   ([A-Za-z0-9_$+/:.-]), `"key";` for a key that is its own value, and an
//   optional `{ ... }` around the whole; in UTF-8 (with or without a byte
//   order mark) or in UTF-16 with a byte order mark;
// - a property list (XML or binary) whose root is a dictionary of strings.
// A table with any fault (text that is not valid in its encoding, a syntax
// error, a value that is not a string) is refused whole, as the original
// platform refuses a table it cannot parse.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class StringsTable {
 public:
  static std::optional<StringsTable> Parse(std::string_view bytes);
  static std::optional<StringsTable> ReadFile(const std::string& path);

  // The value of a key, or none. A key given twice has its last value.
  std::optional<std::string_view> Find(std::string_view key) const;
  std::size_t Size() const { return entries_.size(); }
  const std::map<std::string, std::string, std::less<>>& Entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// The text of a strings file as UTF-8: UTF-16 (little or big endian) after
// its byte order mark, else UTF-8 without a leading byte order mark. None when
// the bytes are not valid in that encoding.
std::optional<std::string> DecodeStringsText(std::string_view bytes);

}  // namespace platform
