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
// and written as XML; that XML reads back and, unless a dictionary gives a
// key twice (a binary list can), writes the same XML again. A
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

// Touches every node as the status library reads its tables; depth and node
// count are bounded as the tables are small. `twice` is set when a
// dictionary gives a key twice, which libplist's binary reader keeps (and
// writes back as XML) while its XML reader keeps the last value.
void Walk(platform::PlistNode node, int depth, long& budget, bool& twice) {
  if (!node || depth > 64 || --budget < 0) return;
  if (std::optional<std::string_view> s = node.String())
    fuzz::Expect(platform::IsValidUtf8(*s), "a string node read as text that is not UTF-8");
  (void)node.Data();
  (void)node.Integer();
  if (node.IsDictionary()) {
    std::set<std::string, std::less<>> keys;
    node.ForEach([&](std::string_view key, platform::PlistNode value) {
      fuzz::Expect(node.Get(key) || key.find('\0') != std::string_view::npos,
                   "a key not found by Get");
      if (!keys.emplace(key).second) twice = true;
      Walk(value, depth + 1, budget, twice);
    });
  } else if (node.IsArray()) {
    for (std::size_t i = 0; i < node.Count(); ++i) Walk(node.At(i), depth + 1, budget, twice);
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
  bool twice = false;
  Walk(list->Root(), 0, budget, twice);
  const std::string xml = list->ToXml();
  std::optional<platform::Plist> again = platform::Plist::Parse(xml);
  fuzz::Expect(again.has_value(), "the XML written does not read back");
  fuzz::Expect(twice || again->ToXml() == xml, "the XML read back writes other XML");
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
