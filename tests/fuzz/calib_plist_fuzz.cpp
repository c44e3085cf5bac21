// Fuzz target of the calibration plist as the info manager reads and
// rewrites it: the input is a queue's calibration plist; a calibration run
// (QXCalibrationCalibration, with no source matrices in the printers LUT
// folder, so that only the plist is at stake) compares the stored readings
// with new ones and writes the plist again when they differ.
//
// Input:
//   byte 0   the model number, modulo 6: colour 4, 5, 6, 7, 8, 9 (types 4 to 9)
//   byte 1   the readings (every reading of the run is this byte, "capt"
//            readings the byte + 1)
//   byte 2.. the plist file
//
// Checked: the plist equals itself (PlistEqual) when it holds only what
// PlistEqual compares (see Comparable); a run that succeeded left a
// plist whose "data" holds the readings of both series and which keeps
// every other entry of the plist it read (when XML can carry them: text with
// a zero byte is written cut).
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "calibration/autocalibration.h"
#include "calibration/infomanager.h"
#include "platform/plist.h"
#include "statuslib/status.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr int kModelNumbers[6] = {4, 5, 6, 7, 8, 9};

calibration::CalibLUTRecord Record(int id, uint16_t reading) {
  calibration::CalibLUTRecord r;
  r.id = id;
  for (uint16_t* readings : {r.cyan, r.magenta, r.yellow, r.black})
    for (int i = 0; i < 11; ++i) readings[i] = reading;
  return r;
}

// The 22 data bytes of a colour's readings as the plist keeps them.
bool SeriesHolds(platform::PlistNode series, uint16_t reading) {
  for (const char* colour : {"cyan", "magenta", "yellow", "black"}) {
    auto bytes = series.Get(colour).Data();
    if (!bytes || bytes->size() != 22) return false;
    for (int i = 0; i < 11; ++i) {
      if (static_cast<uint16_t>(std::to_integer<unsigned>((*bytes)[2 * i]) |
                                std::to_integer<unsigned>((*bytes)[2 * i + 1]) << 8) != reading)
        return false;
    }
  }
  return true;
}

// True when PlistEqual can tell the tree equal to itself: dictionaries
// without a key given twice (a binary list can give one; libplist keeps both
// entries), arrays, UTF-8 strings, data and integers. It takes other kinds
// (reals, dates, booleans) as never equal, which only makes a run rebuild
// the caches.
// With `asXml`, also false for text with a zero byte, which an XML property
// list cannot carry (libplist writes such text cut at the zero).
bool Comparable(platform::PlistNode node, bool asXml = false, int depth = 0) {
  if (depth > 64) return false;
  if (node.IsDictionary()) {
    std::set<std::string, std::less<>> keys;
    bool ok = true;
    node.ForEach([&](std::string_view key, platform::PlistNode value) {
      ok = ok && keys.emplace(key).second && Comparable(value, asXml, depth + 1);
    });
    return ok;
  }
  if (node.IsArray()) {
    for (std::size_t i = 0; i < node.Count(); ++i)
      if (!Comparable(node.At(i), asXml, depth + 1)) return false;
    return true;
  }
  if (std::optional<std::string_view> text = node.String())
    return !asXml || text->find('\0') == std::string_view::npos;
  return node.Data() || node.Integer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const ModelInfo model{2, kModelNumbers[input.Byte() % 6]};
  const uint8_t reading = input.Byte();
  const std::string_view file = input.Rest();
  const int type = calibration::ModelType(model.modelNumber);
  const std::string printers = fuzz::ProcessTempDir() + "/printers-lut";
  const std::string cache = fuzz::ProcessTempDir() + "/cache-lut";
  fuzz::RemoveTree(cache);
  const std::string plist = cache + "/" + calibration::CalibrationPlistName(type);
  fuzz::WriteFile(plist, file);
  fuzz::WriteFile(printers + "/README", "no source matrices\n");

  const std::optional<platform::Plist> before = platform::Plist::Parse(file);
  if (before && Comparable(before->Root()))
    fuzz::Expect(calibration::PlistEqual(before->Root(), before->Root()),
                 "a plist is not equal to itself");

  const calibration::CalibLUTRecord records[2] = {Record(0, reading), Record(1, reading + 1)};
  fuzz::QuietStderr quiet;
  const int result =
      calibration::QXCalibrationCalibration(records, 2, &model, printers.c_str(), cache.c_str());
  if (result != 0) return 0;
  const std::optional<platform::Plist> after = platform::Plist::ReadFile(plist);
  fuzz::Expect(after.has_value(), "the plist written does not read");
  platform::PlistNode stored = after->Root().Get("data");
  fuzz::Expect(
      SeriesHolds(stored.Get("600"), reading) && SeriesHolds(stored.Get("capt"), reading + 1),
      "the plist's data does not hold the readings");
  if (before && before->Root().IsDictionary() && Comparable(before->Root(), true)) {
    before->Root().ForEach([&](std::string_view key, platform::PlistNode value) {
      if (key == "data") return;
      fuzz::Expect(calibration::PlistEqual(value, after->Root().Get(key)),
                   "entry " + std::string(key) + " of the plist was not kept");
    });
  }
  return 0;
}
