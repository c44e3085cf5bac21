// Fuzz target of the property-list and strings-table readers of the bundle:
// platform::Plist (XML and binary, through libplist) and
// platform::StringsTable (old-style pairs, UTF-8 or UTF-16, or a property
// list of strings).
//
// Input:
//   byte 0   bit 0: read the rest as a strings table instead of a property list
//   byte 1.. the file
//
// Checked: a property list that was read is walked whole through PlistNode
// and written as XML; when it holds only what the system itself writes (see
// Walk), that XML reads back and writes the same XML again. A
// strings table that was read holds only UTF-8; written as an XML property
// list of strings (what the bundle's tables also may be), it reads back with
// the same entries.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/plist.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

bool PlainText(std::string_view s);

// Touches every node as the status library reads its tables; depth and node
// count are bounded as the tables are small. `plain` is cleared unless the
// tree holds only what the system itself writes: dictionaries with each key
// once, arrays, strings and keys of UTF-8 without control characters, data
// and integers. libplist writes other trees as XML that does not read back
// the same (a key given twice, which its binary reader keeps; text that is
// not UTF-8 or holds a zero byte; reals in decimal).
void Walk(platform::PlistNode node, int depth, long& budget, bool& plain) {
  if (!node || depth > 64 || --budget < 0) {
    plain = false;
    return;
  }
  if (std::optional<std::string_view> s = node.String()) {
    fuzz::Expect(platform::IsValidUtf8(*s), "a string node read as text that is not UTF-8");
    if (!PlainText(*s)) plain = false;
  } else if (!node.Data() && !node.Integer() && !node.IsDictionary() && !node.IsArray()) {
    plain = false;
  }
  if (node.IsDictionary()) {
    std::set<std::string, std::less<>> keys;
    node.ForEach([&](std::string_view key, platform::PlistNode value) {
      fuzz::Expect(node.Get(key) || key.find('\0') != std::string_view::npos,
                   "a key not found by Get");
      if (!keys.emplace(key).second || !platform::IsValidUtf8(key) || !PlainText(key))
        plain = false;
      Walk(value, depth + 1, budget, plain);
    });
  } else if (node.IsArray()) {
    for (std::size_t i = 0; i < node.Count(); ++i) Walk(node.At(i), depth + 1, budget, plain);
    fuzz::Expect(!node.At(node.Count()), "an element past the end of an array");
  }
}

bool PlainText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

void ReadStrings(std::string_view bytes) {
  (void)platform::DecodeStringsText(bytes);
  std::optional<platform::StringsTable> table = platform::StringsTable::Parse(bytes);
  if (!table) return;
  platform::Plist dictionary = platform::Plist::Dictionary();
  std::size_t plain = 0;
  for (const auto& [key, value] : table->Entries()) {
    fuzz::Expect(platform::IsValidUtf8(key) && platform::IsValidUtf8(value),
                 "a strings table entry that is not UTF-8");
    fuzz::Expect(table->Find(key) == std::optional<std::string_view>(value),
                 "Find does not give the entry's value");
    // XML cannot carry control characters; those entries are left out.
    if (!PlainText(key) || !PlainText(value)) continue;
    std::optional<platform::Plist> text = platform::Plist::String(value);
    fuzz::Expect(text.has_value(), "a UTF-8 value refused as a property-list string");
    dictionary.Set(key, std::move(*text));
    ++plain;
  }
  const std::string xml = dictionary.ToXml();
  std::optional<platform::StringsTable> again = platform::StringsTable::Parse(xml);
  fuzz::Expect(again.has_value(), "the table written as a property list does not read back");
  fuzz::Expect(again->Size() == plain, "the table read back has another size");
  for (const auto& [key, value] : again->Entries())
    fuzz::Expect(table->Find(key) == std::optional<std::string_view>(value),
                 "the table read back differs at key " + key);
}

void ReadPlist(std::string_view bytes) {
  std::optional<platform::Plist> list = platform::Plist::Parse(bytes);
  if (!list) return;
  long budget = 100000;
  bool plain = true;
  Walk(list->Root(), 0, budget, plain);
  const std::string xml = list->ToXml();
  if (!plain) return;
  std::optional<platform::Plist> again = platform::Plist::Parse(xml);
  fuzz::Expect(again.has_value(), "the XML written does not read back");
  fuzz::Expect(again->ToXml() == xml, "the XML read back writes other XML");
  (void)list->Copy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const bool strings = input.Byte() & 1;
  const std::string_view bytes = input.Rest();
  if (strings) {
    ReadStrings(bytes);
  } else {
    ReadPlist(bytes);
  }
  return 0;
}
