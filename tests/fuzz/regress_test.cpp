// Faults the fuzz targets found, each with the input that showed it (the
// same inputs are regress-* seeds of the corpora).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bundle.h"
#include "platform/language.h"
#include "platform/plist.h"
#include "platform/strings.h"
#include "tests/support/program.h"

namespace {

using namespace std::string_literals;

// Binary property lists (written by Python's plistlib) whose dictionaries
// have a UTF-16 key with a zero unit: libplist reads them, and reading such
// a key back aborted the process (plist_fuzz, calib_plist_fuzz).
const std::string kStringsKeyWithZero =
    "bplist00\xd2\x01\x02\x03\x04\x5cMonoPaperJam\x67\x00M\x00o\x00n\x00o\x00\xe9\x00\x00\x00x"
    "\x53Jam\x51y\x08\x0d\x1a\x29\x2d\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00"
    "\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2f"s;
const std::string kNestedKeyWithZero =
    "bplist00\xd1\x01\x02\x56nested\xd1\x03\x04\x63\x00k\x00\xe9\x00\x00\xa1\x05\x10\x01\x08\x0b"
    "\x12\x15\x1c\x1e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x06\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20"s;

TEST(FuzzFindings, BinaryPropertyListsWithAZeroInAKeyAreRefused) {
  for (const std::string& bytes : {kStringsKeyWithZero, kNestedKeyWithZero}) {
    EXPECT_FALSE(platform::Plist::Parse(bytes).has_value());
    EXPECT_FALSE(platform::StringsTable::Parse(bytes).has_value());
  }
  // The same list with "_" for the zero unit reads, as Python reads it.
  std::string plain = kStringsKeyWithZero;
  plain[plain.find("\xe9\x00\x00\x00x"s) + 2] = '_';
  std::optional<platform::StringsTable> table = platform::StringsTable::Parse(plain);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->Find("Mono\u00e9_x"), "y");
  EXPECT_EQ(table->Find("MonoPaperJam"), "Jam");
}

// A bundle's strings table in that form: the lookup goes on without it.
TEST(FuzzFindings, ABundleTableWithAZeroInAKeyTranslatesNothing) {
  const std::string dir = testsupport::TempDir() + "/x.bundle";
  std::filesystem::create_directories(dir + "/Contents/Resources/en.lproj");
  std::ofstream(dir + "/Contents/Resources/en.lproj/Localizable.strings", std::ios::binary)
      << kStringsKeyWithZero;
  platform::SetPreferredLanguages({"en"});
  std::optional<platform::Bundle> bundle = platform::Bundle::Create(dir);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->CopyLocalizedString("MonoPaperJam"), "MonoPaperJam");
}

}  // namespace
