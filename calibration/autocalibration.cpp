/*
 * Fetches the printer's calibration readings, eleven 16-bit values for each of cyan, magenta,
 * yellow and black in two series named 600 and capt. It then rebuilds a queue's dither cache files
 * from them. AutoCalibration reads them either by sending PJL inquiries and parsing the
 * back-channel reply, or by an SNMP walk over the side channel. Either way it fills gCalib600DPI
 * and gCalibCAPT and sets a record's id once all four of its colours have arrived.
 * QXCalibrationCalibration compares the readings with the plist kept in the cache folder. Only
 * when they differ does it build each cache file listed for the model type and write the new
 * plist.
 */
#include "calibration/autocalibration.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calibfolders.h"
#include "calibration/dithercache.h"
#include "calibration/infomanager.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/text.h"
#include "statuslib/backchannel.h"
#include "statuslib/events.h"
#include "statuslib/pjl.h"
#include "statuslib/pjlreply.h"
#include "statuslib/sidechannel.h"

namespace calibration {

// Filled by ParseLUTReply and WalkCallback; NoteValue sets id to 0 or 1 only when the series is
// complete.
CalibLUTRecord gCalib600DPI;
CalibLUTRecord gCalibCAPT;

namespace {

// The subtree of the readings: children 1 to 4 are cyan, magenta, yellow and
// black of "600", 5 to 8 the same of "capt".
constexpr std::string_view kLUTTree = ".1.3.6.1.4.1.7461.2.4.3.99.3.2";

// The inquiries in the order they are sent; black is asked for last.
constexpr const char* kLUTInquiries[8] = {
    "@PJL INQUIRE FCYANLUT\r\n",    "@PJL INQUIRE FMAGENTALUT\r\n", "@PJL INQUIRE FYELLOWLUT\r\n",
    "@PJL INQUIRE FBLACKLUT\r\n",   "@PJL INQUIRE SFCYANLUT\r\n",   "@PJL INQUIRE SFMAGENTALUT\r\n",
    "@PJL INQUIRE SFYELLOWLUT\r\n", "@PJL INQUIRE SFBLACKLUT\r\n",
};

// The longest reply line looked at; the rest of a line is ignored.
constexpr std::size_t kLUTLineMax = 64;
// One bit per colour, cyan in bit 0 through black in bit 3.
constexpr unsigned kAllColours = 0xF;

// Series 0 selects the 600 record; any other value selects capt.
CalibLUTRecord& RecordOf(int series) {
  return series == 0 ? gCalib600DPI : gCalibCAPT;
}

// Colours 0 to 2 are cyan, magenta and yellow; every other value falls to black.
uint16_t* ReadingsOf(CalibLUTRecord& record, int colour) {
  switch (colour) {
    case 0:
      return record.cyan;
    case 1:
      return record.magenta;
    case 2:
      return record.yellow;
    default:
      return record.black;
  }
}

// Casts away const only to reuse the switch; callers get back a const pointer.
const uint16_t* ReadingsOf(const CalibLUTRecord& record, int colour) {
  return ReadingsOf(const_cast<CalibLUTRecord&>(record), colour);
}

// A series counts only once each of its four colours received a value.
void NoteValue(unsigned* received, int series, int colour) {
  // Repeated colours just set the same bit again. For example, cyan, magenta and yellow give 0x7,
  // and black then makes 0xF and sets the id.
  received[series] |= 1u << colour;
  if (received[series] == kAllColours) RecordOf(series).id = series;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Builds 16 entries, or 24 when wide: for modes 0 and 3, each series and each colour. With s =
// "12" and t = "12_sp", mode 3 capt magenta gives source "capt-m12.bin" and cache
// "capt-m-TS_cache12_sp.bin". The series index is 0 for "0600-" and 1 for "capt-".
std::vector<CalibrationInfoEntry> MakeTable(const std::string& s, const std::string& t,
                                            const std::string& tb, bool wide, bool plainB) {
  static constexpr const char* kColours[4] = {"c", "m", "y", "k"};
  std::vector<CalibrationInfoEntry> table;
  for (int mode : {0, 3}) {
    const std::string cache = mode == 3 ? "-TS_cache" : "_cache";
    for (const char* series : {"0600-", "capt-"}) {
      for (int c = 0; c < 4; ++c) {
        table.push_back({c, series + std::string(kColours[c]) + s + ".bin",
                         series + std::string(kColours[c]) + cache + t + ".bin",
                         series[0] == '0' ? 0 : 1, mode});
      }
    }
  }
  if (wide) {
    for (int mode : {0, 3}) {
      const std::string cache = mode == 3 ? "-TS_cache" : "_cache";
      for (int c = 0; c < 4; ++c) {
        // Type 4 has a second matrix for black only.
        const std::string source =
            "0600-" + std::string(kColours[c]) + s + (plainB && c != 3 ? "" : "b") + ".bin";
        table.push_back(
            {c, source, "0600-" + std::string(kColours[c]) + cache + tb + ".bin", 0, mode});
      }
    }
  }
  return table;
}

const std::vector<CalibrationInfoEntry> kCalibrationInfoAlder =
    MakeTable("09", "09", "09b", true, true);
const std::vector<CalibrationInfoEntry> kCalibrationInfoBirch =
    MakeTable("12", "12", "12b", true, false);
const std::vector<CalibrationInfoEntry> kCalibrationInfoMapleModel =
    MakeTable("12", "12_sp", "12b_sp", true, false);
const std::vector<CalibrationInfoEntry> kCalibrationInfoCedar2Model =
    MakeTable("13", "13", "", false, false);
const std::vector<CalibrationInfoEntry> kCalibrationInfoCedar4Model =
    MakeTable("16", "16", "", false, false);
const std::vector<CalibrationInfoEntry> kCalibrationInfoRowanModel =
    MakeTable("17", "17", "", false, false);

// The readings of one series as the plist keeps them: 22-byte data items,
// least significant byte first.
platform::Plist SeriesData(const CalibLUTRecord& record) {
  static constexpr const char* kKeys[4] = {"cyan", "magenta", "yellow", "black"};
  platform::Plist series = platform::Plist::Dictionary();
  for (int c = 0; c < 4; ++c) {
    const uint16_t* readings = ReadingsOf(record, c);
    // Eleven readings of two bytes each.
    std::byte bytes[22];
    for (int i = 0; i < 11; ++i) {
      bytes[2 * i] = static_cast<std::byte>(readings[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<std::byte>(readings[i] >> 8);
    }
    series.Set(kKeys[c], platform::Plist::Data(bytes));
  }
  return series;
}

// The info manager is reset when a run ends, however it ends.
struct InfoManagerRun {
  // Being a destructor, this runs on every return of QXCalibrationCalibration, including the early
  // ones made before the manager is initialised.
  ~InfoManagerRun() { QXCalibrationInfoManagerDeallocate(); }
};

}  // namespace

int ModelType(int modelNumber) {
  // Model numbers 6 and 7 swap places; for example, model 6 gives type 7 and so "calib13.plist".
  // Numbers outside 1 to 9 give 0.
  static constexpr int kTypes[9] = {1, 2, 3, 4, 5, 7, 6, 8, 9};
  return modelNumber >= 1 && modelNumber <= 9 ? kTypes[modelNumber - 1] : 0;
}

const char* CalibrationPlistName(int modelType) {
  switch (modelType) {
    case 4:
      return "calib09.plist";
    case 5:
      return "calib12.plist";
    case 6:
      return "calib12_sp.plist";
    case 7:
      return "calib13.plist";
    case 8:
      return "calib16.plist";
    case 9:
      return "calib17.plist";
    default:
      return nullptr;
  }
}

std::span<const CalibrationInfoEntry> CalibrationInfoTable(int modelType) {
  switch (modelType) {
    case 4:
      return kCalibrationInfoAlder;
    case 5:
      return kCalibrationInfoBirch;
    case 6:
      return kCalibrationInfoMapleModel;
    case 7:
      return kCalibrationInfoCedar2Model;
    case 8:
      return kCalibrationInfoCedar4Model;
    case 9:
      return kCalibrationInfoRowanModel;
    default:
      return {};
  }
}

// Takes either 22 characters as two hexadecimal digits per reading ("0A" gives 10) or 11 raw
// bytes, one per reading. Parsing goes into a local array first, so on any failure the destination
// is left unchanged.
int copyCalibDataArray(uint16_t* destination, const char* text, int length) {
  if (destination == nullptr || text == nullptr) return -1;
  uint16_t readings[11];
  if (length == 22) {
    // Exactly two hexadecimal digits per reading: no sign, blank or prefix.
    for (int i = 0; i < 11; ++i) {
      const int high = platform::HexDigit(text[2 * i]), low = platform::HexDigit(text[2 * i + 1]);
      if (high < 0 || low < 0) return -1;
      readings[i] = static_cast<uint16_t>(high * 16 + low);
    }
  } else if (length == 11) {
    for (int i = 0; i < 11; ++i) readings[i] = static_cast<unsigned char>(text[i]);
  } else {
    return -1;
  }
  std::memcpy(destination, readings, sizeof readings);
  return 0;
}

void infoLUT() {
  // A single UEL-framed PJL job carrying all eight inquiries, flushed so the printer has it before
  // the reply is read.
  prn::Write(kUel);
  prn::Write("@PJL\r\n");
  for (const char* inquiry : kLUTInquiries) prn::Write(inquiry);
  prn::Write(kUel);
  prn::Flush();
}

// Lines end at CR or LF, so CRLF produces an empty line, which is skipped. Form feeds and quotes
// are dropped and lines are cut to 64 characters. An echo sets target, the next non-echo line is
// stored as its value, and target is then cleared, so each echo takes at most one value. An
// invalid value returns -1 and leaves earlier values stored.
int ParseLUTReply(std::string_view bytes) {
  int target = -1;  // 0..7: the colour and series of the last echo
  unsigned received[2] = {};
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    // A last line without its line end is not used.
    if (end == std::string_view::npos) break;
    const std::string_view raw = bytes.substr(at, end - at);
    at = end + 1;
    if (raw.empty()) continue;
    std::string line;
    for (char c : raw) {
      if (c != '\f' && c != '"') line.push_back(c);
    }
    if (line.size() > kLUTLineMax) line.resize(kLUTLineMax);
    // An echo: the line begins one of the inquiries (an emptied line begins
    // the first).
    int echo = -1;
    for (int i = 0; i < 8 && echo < 0; ++i) {
      // The line must be a prefix of an inquiry: an echo without its CRLF, such as "@PJL INQUIRE
      // FCYANLUT", matches inquiry 0.
      if (std::strncmp(kLUTInquiries[i], line.c_str(), line.size()) == 0 &&
          line.size() <= std::strlen(kLUTInquiries[i])) {
        echo = i;
      }
    }
    if (echo >= 0) {
      target = echo;
      continue;
    }
    if (target < 0) continue;  // a value nobody asked for
    // For example, target 5 gives series 1, colour 1: magenta of capt.
    const int series = target / 4, colour = target % 4;
    if (copyCalibDataArray(ReadingsOf(RecordOf(series), colour), line.data(),
                           static_cast<int>(line.size())) != 0) {
      return -1;
    }
    NoteValue(received, series, colour);
    target = -1;
  }
  return 0;
}

int getBackChannelLUTData(double timeout) {
  char buffer[1024];
  // One read of at most 1023 bytes; a reply that arrives in more than one read loses its tail,
  // because the trailing partial line is not used.
  const ssize_t n = ReadBackChannel(buffer, 1023, timeout);
  if (n <= 0) return static_cast<int>(n);
  if (ParseLUTReply(std::string_view(buffer, static_cast<std::size_t>(n))) != 0) return -1;
  return static_cast<int>(n);
}

// Leading dots are stripped from both names before matching child 1 to 8. For example, the tree
// followed by ".3.0" gives child 3, series 0, colour 2: yellow of 600.
void WalkCallback(const char* oid, const char* data, int length, void* context) {
  auto* walk = static_cast<WalkContext*>(context);
  if (oid == nullptr || data == nullptr || walk == nullptr) return;
  std::string_view name(oid);
  if (name.starts_with('.')) name.remove_prefix(1);
  const std::string_view tree = kLUTTree.substr(1);
  int child = 0;
  for (int i = 1; i <= 8 && child == 0; ++i) {
    const std::string prefix = std::string(tree) + "." + std::to_string(i);
    // The child itself or an object below it: child 1 does not take ".10".
    if (name == prefix || (name.starts_with(prefix) && name[prefix.size()] == '.')) child = i;
  }
  if (child == 0) return;
  const int series = (child - 1) / 4, colour = (child - 1) % 4;
  if (copyCalibDataArray(ReadingsOf(RecordOf(series), colour), data, length) != 0) {
    walk->failed = true;
    // One bad value clears both ids, so AutoCalibration stops. From then on, failed also keeps
    // NoteValue from marking any series complete again.
    gCalib600DPI.id = -1;
    gCalibCAPT.id = -1;
    return;
  }
  if (!walk->failed) NoteValue(walk->received, series, colour);
}

// Returns true only for model class 2 with type 4 to 9, an existing caches folder, resolvable
// folder paths, and the model's plist present in the printer's LUT folder.
bool QXCalibrationNeedAutoCalibration(const ModelInfo* modelInfo, const char* queueName,
                                      const char* ppdPath) {
  if (modelInfo == nullptr || queueName == nullptr || ppdPath == nullptr) return false;
  if (!Exists(platform::RootedPath("/Library/Caches"))) return false;
  std::string printersLUT;
  if (getPrintersLUTDirPath(ppdPath, &printersLUT) != 0) return false;
  const int type = ModelType(modelInfo->modelNumber);
  if (modelInfo->modelClass != 2 || type < 4 || type > 9) return false;
  // A queue whose cache folder cannot be used safely is not calibrated, and
  // nothing of it is removed.
  std::string cacheLUT;
  if (getCachesLUTDirPath(ppdPath, queueName, &cacheLUT) != 0) return false;
  if (Exists(printersLUT + "/" + CalibrationPlistName(type))) return true;
  // Calibration switched off: the queue loses its caches.
  struct stat st {};
  // lstat means a symbolic link at the cache path is found and removed itself.
  if (lstat(cacheLUT.c_str(), &st) == 0) removeRecursively(cacheLUT.c_str());
  return false;
}

int QXCalibrationAutoCalibration(const CalibLUTRecord* records, int count,
                                 const ModelInfo* modelInfo, const char* queueName,
                                 const char* ppdPath) {
  std::string printersLUT, cacheLUT;
  if (getPrintersLUTDirPath(ppdPath, &printersLUT) != 0) return 1;
  if (getCachesLUTDirPath(ppdPath, queueName, &cacheLUT) != 0) return 1;
  return QXCalibrationCalibration(records, count, modelInfo, printersLUT.c_str(), cacheLUT.c_str());
}

int QXCalibrationCalibration(const CalibLUTRecord* records, int count, const ModelInfo* modelInfo,
                             const char* printersLUTFolder, const char* cacheLUTFolder) {
  InfoManagerRun run;
  if (printersLUTFolder == nullptr || cacheLUTFolder == nullptr || modelInfo == nullptr) return 1;
  const int type = ModelType(modelInfo->modelNumber);
  if (modelInfo->modelClass != 2 || type < 4 || type > 9) return 1;
  if (records == nullptr || count < 1) return 1;

  const CalibLUTRecord* series600 = nullptr;
  const CalibLUTRecord* seriesCapt = nullptr;
  platform::Plist data = platform::Plist::Dictionary();
  // The last record with id 0 or 1 wins for its series; records with other ids are ignored.
  for (int i = 0; i < count; ++i) {
    if (records[i].id == 0) {
      series600 = &records[i];
      data.Set("600", SeriesData(records[i]));
    } else if (records[i].id == 1) {
      seriesCapt = &records[i];
      data.Set("capt", SeriesData(records[i]));
    }
  }

  const std::string P(printersLUTFolder), Q(cacheLUTFolder);
  const std::string plistPath = Q + "/" + CalibrationPlistName(type);
  if (QXCalibrationInfoManagerInitWithPath(plistPath.c_str()) != 0) return 1;
  if (!QXCalibrationInfoManagerFileExist() && createDirectory(Q.c_str()) != 0) return 1;
  platform::PlistNode stored = QXCalibrationInfoManagerData();
  // Unchanged readings return 0 without rebuilding anything.
  if (stored && PlistEqual(stored, data.Root())) return 0;
  if (series600 == nullptr || seriesCapt == nullptr) return 1;

  for (const CalibrationInfoEntry& entry : CalibrationInfoTable(type)) {
    const std::string source = P + "/" + entry.sourceName;
    const std::string cache = Q + "/" + entry.cacheName;
    // A source that is absent is skipped, but an over-long path goes on to fail with built = 1.
    if (source.size() <= kCalibPathMax && !Exists(source)) continue;
    int built = 1;
    if (source.size() <= kCalibPathMax && cache.size() <= kCalibPathMax) {
      built = QXMakeDitherCacheTableFile(entry.colour, ReadingsOf(*series600, entry.colour),
                                         ReadingsOf(*seriesCapt, entry.colour), entry.series,
                                         source.c_str(), entry.mode, cache.c_str(), type);
    }
    if (built != 0) {
      // Nothing half-built stays: the next run rebuilds the queue whole.
      removeRecursively(Q.c_str());
      return built;
    }
    changePermissions(cache.c_str());
  }

  QXCalibrationInfoManagerSetData(std::move(data));
  const int written = QXCalibrationInfoManagerWriteToFile();
  if (written == 0) changePermissions(plistPath.c_str());
  // 0 on success, otherwise the plist write's own result.
  return written;
}

// PRINTER and PPD name the queue and its PPD; if either is unset, or the status mode is neither 1
// nor 2, nothing is read and 0 is returned.
int AutoCalibration(double timeout) {
  const char* queueName = std::getenv("PRINTER");
  const char* ppdPath = std::getenv("PPD");
  if (queueName == nullptr || ppdPath == nullptr) return 0;
  if (!QXCalibrationNeedAutoCalibration(&gModelInfo, queueName, ppdPath)) return 0;

  gCalib600DPI = CalibLUTRecord{};
  gCalibCAPT = CalibLUTRecord{};
  int result = 0;
  if (gGetStatusMode == 2) {
    // What the printer sent before is read first, so the reply read below
    // is the answer to the inquiry.
    if (gStatus.code == 0 || gStatus.code == 10001) getBackChannelData(0.0);
    infoLUT();
    // Gives the printer up to two seconds to answer before the single back-channel read.
    PauseUnlessCancelled(2.0);
    result = getBackChannelLUTData(timeout);
  } else if (gGetStatusMode == 1) {
    WalkContext walk;
    const int objects =
        SideChannelSnmpWalk(kLUTTree, timeout, [&](std::string_view oid, std::string_view value) {
          const std::string name(oid);
          WalkCallback(name.c_str(), value.data(), static_cast<int>(value.size()), &walk);
        });
    // Any returned object counts as success; whether the data was complete is judged by the record
    // ids below.
    result = objects > 0 ? 1 : 0;
  }
  // Only when reading succeeded and both series are complete, with ids 0 and 1, are the caches
  // rebuilt.
  if (result <= 0 || gCalib600DPI.id != 0 || gCalibCAPT.id != 1) return result;
  const CalibLUTRecord records[2] = {gCalib600DPI, gCalibCAPT};
  return QXCalibrationAutoCalibration(records, 2, &gModelInfo, queueName, ppdPath);
}

}  // namespace calibration
