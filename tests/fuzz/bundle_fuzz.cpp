// Fuzz target of the command filter's bundle as the status library reads it:
// the input's Info.plist, "StatusMessage" and "StandardStatus" property lists
// and Localizable.strings are put into a bundle below a TARSEL_ROOT of the
// process, where the queue's PPD names it; then a status code's message is
// looked up through it as the filters look it up (showStatusMessage, the
// standard reason, the message from the resources) and the bundle's own
// lookups run on a key from the input.
//
// Input:
//   byte 0   the status code, modulo 16, from codes with a message key
//   byte 1   the preferred language, modulo 5: en, de, fr, ja, and one
//            without a localization (zz)
//   then     four pieces (fuzz::Input::LongPiece): Info.plist,
//            Resources/StatusMessage.plist, Resources/StandardStatus.plist,
//            Resources/<language>.lproj/Localizable.strings; an empty piece
//            leaves that file out
//   rest     a key for the bundle's lookups
//
// Checked: a message and a translation are UTF-8 (a message at most 511
// bytes); a standard reason is ASCII; a resource path found for a key lies
// inside the bundle's resources.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/bundle.h"
#include "platform/language.h"
#include "platform/text.h"
#include "statuslib/devicestatus.h"
#include "statuslib/resources.h"
#include "statuslib/status.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr int64_t kCodes[16] = {40021, 40022, 40038, 10006, 10023, 30016, 35040, 40010,
                                41001, 42101, 44101, 45038, 50000, 60003, 12201, 10001};
constexpr const char* kLanguages[] = {"en", "de", "fr", "ja", "zz"};

const std::string& Root() {
  static const std::string root = fuzz::ProcessTempDir() + "/bundle-root";
  return root;
}

std::string BundleDir() {
  return Root() + "/Library/Printers/Tarsel/Filter/commandtovesk.bundle";
}

void Put(const std::string& path, std::string_view bytes) {
  if (bytes.empty()) {
    fuzz::RemoveTree(path);
  } else {
    fuzz::WriteFile(path, bytes);
  }
}

void CheckMessage(const char* text, const std::string& what) {
  if (!text) return;
  fuzz::Expect(std::strlen(text) < 512, what + " longer than its buffer");
  fuzz::Expect(platform::IsValidUtf8(text), what + " is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const int64_t code = kCodes[input.Byte() % 16];
  const std::string language = kLanguages[input.Byte() % std::size(kLanguages)];
  const std::string bundleDir = BundleDir();
  fuzz::RemoveTree(bundleDir);
  std::filesystem::create_directories(bundleDir + "/Contents/Resources");
  Put(bundleDir + "/Contents/Info.plist", input.LongPiece());
  Put(bundleDir + "/Contents/Resources/StatusMessage.plist", input.LongPiece());
  Put(bundleDir + "/Contents/Resources/StandardStatus.plist", input.LongPiece());
  Put(bundleDir + "/Contents/Resources/" + language + ".lproj/Localizable.strings",
      input.LongPiece());
  const std::string key(input.Rest());

  setenv("TARSEL_ROOT", Root().c_str(), 1);
  const std::string ppd =
      std::string(fuzz::SourceDir()) + "/tests/fixtures/statuslib/status/mono6.ppd";
  setenv("PPD", ppd.c_str(), 1);
  platform::SetPreferredLanguages({language});
  gStatus = DeviceStatus{};
  gModelInfo = ModelInfo{};
  determineModel();

  fuzz::QuietStderr quiet;
  std::optional<platform::Bundle> bundle = copyCommandFilterBundle();
  fuzz::Expect(bundle.has_value(), "the bundle the PPD names is not found");
  (void)bundle->CopyInfoDictionary();
  (void)bundle->CopyStringsTable();
  // The key itself comes back when the table has no translation.
  const std::string translated = bundle->CopyLocalizedString(key);
  if (translated != key) CheckMessage(translated.c_str(), "localized string");
  if (std::optional<std::string> path = bundle->ResourcePath(key, "plist")) {
    const std::string resources = bundle->Path() + "/Contents/Resources/";
    fuzz::Expect(path->rfind(resources, 0) == 0 && path->find("/../") == std::string::npos,
                 "resource path " + *path + " outside the resources");
  }
  (void)copyPlistfromBundle(*bundle, nullptr);

  showStatusMessage(code);
  CheckMessage(gStatus.message, "status message");
  if (const char* key = determineStatus(code)) {
    if (const char* reason = getStandardStatus(key)) {
      for (const char* c = reason; *c; ++c)
        fuzz::Expect(static_cast<unsigned char>(*c) < 0x80, "a standard reason that is not ASCII");
    }
    gStatus.message = nullptr;
    getStatusMessageFromResource(key);
    CheckMessage(gStatus.message, "resource message");
  }
  gStatus.message = nullptr;
  return 0;
}
