/*
 * Reads toner and supply levels over whichever status mode is in use, fills in toner levels for
 * models that report them only through a status code, and prints one CUPS "ATTR:" line of marker
 * attributes. getDeviceSupplyLevels resets the shared gStatus.levels array, reads it, then calls
 * deriveTonerLevels and supplyReportLine in that order. Slots 0 to 3 of the array hold toners, and
 * slots 4 to 15 hold the supplies named in kSupplyName.
 */
#include "statuslib/supply.h"

#include <cinttypes>
#include <cstdio>

#include "platform/output.h"
#include "statuslib/determine.h"
#include "statuslib/devicestatus.h"
#include "statuslib/pjlreply.h"
#include "statuslib/resources.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"

namespace {

// This and kSupplyType run in parallel and are indexed by slot minus 4, so levels[8] is reported
// as name "OPC", type "opc".
constexpr const char* kSupplyName[12] = {"PFKit1",  "PFKit2", "PFKit3",     "PFKit4",
                                         "OPC",     "Fuser",  "WasteToner", "120KKit",
                                         "240KKit", "60KKit", "Drum",       "Media"};
constexpr const char* kSupplyType[12] = {"kit",        "kit", "kit", "kit", "opc",  "fuser",
                                         "wasteToner", "kit", "kit", "kit", "drum", "media"};

// A level as the printer tells it on a scale of states: unknown stays
// unknown (-1), a level above the low mark is present with an amount that
// is not measured (-3), a low level stays.
int64_t StateLevel(int64_t level) {
  if (level < 0) return -1;
  // For example, 5 stays 5, 11 or more becomes -3, and -2 becomes -1.
  if (level >= 11) return -3;
  return level;
}

// Four parallel comma-separated lists, one entry per marker.
struct MarkerLists {
  std::string colors = "marker-colors=";
  std::string levels = "marker-levels=";
  std::string names = "marker-names=";
  std::string types = "marker-types=";
  bool empty = true;

  void Add(const std::string& color, const std::string& level, const std::string& name,
           const std::string& type) {
    // The separator goes only before the second and later entries, so a single entry gives
    // "marker-names=Black" with no leading comma.
    const char* sep = empty ? "" : ",";
    colors += sep + color;
    levels += sep + level;
    names += sep + name;
    types += sep + type;
    empty = false;
  }
};

std::string Number(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

}  // namespace

void deriveTonerLevels(int64_t levels[16], int modelClass, int modelNumber, int mode,
                       bool statusRead, int result, int64_t code, bool hasKey) {
  if (modelClass == 1 && modelNumber <= 7) {
    // In SNMP mode without a status read, slot 0 already holds a state value that only needs
    // mapping. Otherwise a successful read decides the level from the status code.
    if (mode == 1 && !statusRead) {
      levels[0] = StateLevel(levels[0]);
    } else if (result > 0) {
      if (!hasKey)
        levels[0] = -3;
      else if (isTonerLowCode(code))
        levels[0] = 10;
      else if (isTonerOutCode(code))
        levels[0] = 0;
    }
  } else if (modelClass == 2 && modelNumber <= 4) {
    if (mode == 1) {
      for (int i = 0; i < 4; ++i) levels[i] = StateLevel(levels[i]);
    } else if (result > 0 && !hasKey) {
      for (int i = 0; i < 4; ++i) levels[i] = -3;
    }
  }
}

std::string supplyReportLine(const int64_t levels[16], const int lowLevels[4], int modelClass,
                             int modelNumber) {
  MarkerLists m;
  std::string low;
  if (modelClass == 1) {
    m.Add("#000000", Number(levels[0]), "Black", "toner");
    if (lowLevels[0] >= 0) low = " marker-low-levels=" + Number(lowLevels[0]);
  } else if (modelClass == 2 && modelNumber >= 5) {
    // Add is bypassed here, so empty is cleared by hand further down; that way any supplies added
    // later get a leading comma.
    m.colors += "#000000,#00ffff,#ff00ff,#ffff00";
    m.levels += Number(levels[0]) + "," + Number(levels[1]) + "," + Number(levels[2]) + "," +
                Number(levels[3]);
    m.names += "Black,Cyan,Magenta,Yellow";
    m.types += "toner,toner,toner,toner";
    m.empty = false;
    // Low levels are reported only when all four toners have one; a single negative entry drops
    // the whole attribute.
    if (lowLevels[0] >= 0 && lowLevels[1] >= 0 && lowLevels[2] >= 0 && lowLevels[3] >= 0)
      low = " marker-low-levels=" + Number(lowLevels[0]) + "," + Number(lowLevels[1]) + "," +
            Number(lowLevels[2]) + "," + Number(lowLevels[3]);
  } else if (modelClass == 2) {
    // This branch lists black last, taken from levels[0], and reports no low levels.
    m.colors += "#00ffff,#ff00ff,#ffff00,#000000";
    m.levels += Number(levels[1]) + "," + Number(levels[2]) + "," + Number(levels[3]) + "," +
                Number(levels[0]);
    m.names += "Cyan,Magenta,Yellow,Black";
    m.types += "toner,toner,toner,toner";
    m.empty = false;
  }
  for (int i = 4; i < 16; ++i) {
    // Unknown (-1) and present-but-unmeasured (-3) supplies are left out, as is anything above 10.
    if (levels[i] < 0 || levels[i] > 10) continue;
    m.Add("none", Number(levels[i]), kSupplyName[i - 4], kSupplyType[i - 4]);
  }
  // With no markers nothing is printed, because the caller skips empty lines.
  if (m.empty) return {};
  return std::string(kAttrPrefix) + m.colors + " " + m.levels + low + " " + m.names + " " +
         m.types + "\n";
}

int getDeviceSupplyLevels(double timeout) {
  // Slots never filled by a read stay -1, which every step below treats as unknown.
  for (int64_t& level : gStatus.levels) level = -1;
  const int modelClass = gModelInfo.modelClass;
  const int modelNumber = gModelInfo.modelNumber;
  int result = -1;
  bool statusRead = false;
  if (gGetStatusMode == 2) {
    // Without QX maintenance, a reply with code 0 or 10003 triggers up to three more reads, so
    // there are at most four; the result is whichever read came last.
    int r = getBackChannelData(timeout);
    if (isQXMaintenanceAvailable()) {
      // The toner notices may come in a second reply.
      if (gStatus.levels[0] < 0) getBackChannelData(timeout);
    } else {
      // The toner state follows from the status: read past warming up.
      for (int extra = 0; r > 0 && (gStatus.code == 0 || gStatus.code == 10003) && extra < 3;
           ++extra)
        r = getBackChannelData(timeout);
      statusRead = true;
    }
    result = r;
  } else if (gGetStatusMode == 1) {
    result = getSideChannelSNMPData(kSupplyLevelID, timeout);
    // Mono models numbered 7 or less may leave black unknown here, so the status code is read to
    // derive it.
    if (gStatus.levels[0] < 0 && modelClass == 1 && modelNumber <= 7) {
      result = getSideChannelSNMPData(kStatusID, timeout);
      statusRead = true;
    }
  }
  // hasKey is true when determineStatus finds a condition for the code.
  deriveTonerLevels(gStatus.levels, modelClass, modelNumber, gGetStatusMode, statusRead, result,
                    gStatus.code, determineStatus(gStatus.code) != nullptr);
  std::string line = supplyReportLine(gStatus.levels, gLowLevel, modelClass, modelNumber);
  if (!line.empty()) cupsmsg::Printf("%s", line.c_str());
  return result;
}
