/*
 * Maps a numeric printer status code to a message key in two stages. FirstStage gives the coarse
 * meaning. When it names a jam, an empty tray, a missing tray, the generic key or nothing,
 * SecondStage refines it by place or tray. Each stage sets `unlisted` to tell a code it does not
 * name apart from a known code that needs no report; determineStatusFor turns unlisted codes into
 * the generic key when the queue has it. The toner helpers test the same codes the tables map to
 * toner low and toner out.
 */
#include "statuslib/determine.h"

#include <cstring>

#include "statuslib/status.h"

namespace {

// Ranges are inclusive.
bool In(int64_t code, int64_t first, int64_t last) {
  // Both ends are inclusive: In(c, 40409, 40412) matches four codes.
  return code >= first && code <= last;
}

bool Same(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

// What a code means at first sight. `unlisted` is set for codes the table
// does not name; their result is the generic key or none.
const char* FirstStage(int64_t code, int modelClass, bool& unlisted) {
  // Codes of the 7xxx series and their 70xxx counterparts map alike, so both numbering forms give
  // one key.
  unlisted = false;
  switch (code) {
    case 7004:
    case 70004:
      return kDocumentJamMsg;
    case 7014:
    case 70014:
      return kScanCoverOpenMsg;
    case 7020:
    case 70020:
      return kMachineHotMsg;
    case 7100:
    case 70100:
      return kScanLockMsg;
    case 7200:
    case 70200:
      return kCommErrorMsg;
    case 7300:
    case 70300:
      return kPrintUnableMsg;
    case 7400:
    case 7420:
    case 70400:
    case 70420:
    case 70504:
      return kScanUnableMsg;
    case 7500:
    case 70500:
      return kInitUnableMsg;
    case 7900:
    case 70900:
      return kPrinterLockMsg;
    // Known codes that need no report: they return null with unlisted false, and that null passes
    // through to the caller.
    case 10001:
    case 10023:
    case 40000:
      return nullptr;
    case 10003:
      return kWaitMsg;
    case 10006:
      return kTonerLowMsg;
    case 12201:
    case 41201:
    case 41301:
      return kNoTrayMsg;
    case 30016:
      return kMemoryOutMsg;
    case 30035:
    case 40057:
    case 50030:
    case 60004:
      return kServiceCallMsg;
    case 40010:
      return kTonerMissMsg;
    case 40021:
      return kFrontCoverMsg;
    case 40022:
    case 65016:
    case 65032:
    case 65064:
      return kPaperJamMsg;
    case 40038:
    case 45038:
      return kTonerOutMsg;
    case 40121:
      return kDuplexMsg;
    case 41000:
    case 41200:
    case 41300:
    case 60148:
      return kPaperOutMsg;
    case 60030:
      return kPrintMsg;
    case 60142:
    case 70005:
      return kSizeMsg;
    case 60152:
      return kDeviceMsg;
    case 60153:
      return kRegistMsg;
    case 60157:
      return kShortPaperMsg;
    case 60158:
      return kSmallPaperMsg;
    case 60159:
      return kCondensationMsg;
    case 60170:
      return kStorageMsg;
    case 64002:
      return kCoverOpenMsg;
    case 64004:
      // The one model-dependent entry here: colour models (class 2) name the back cover, others a
      // generic open cover.
      return modelClass == 2 ? kBackCoverMsg : kCoverOpenMsg;
    case 65001:
    case 65002:
    case 65004:
    case 65008:
      return kPaperJamMsg;
    case 65003:
    case 65005:
    case 65006:
    case 65007:
      // Unlike their neighbours 65001, 65002, 65004 and 65008, these are not called jams here.
      // SecondStage still names 65003 and 65005, and the generic key covers the rest.
      unlisted = true;  // the generic key or none, as for an unknown code
      return nullptr;
    case 70001:
      return kJournalFullMsg;
    case 70007:
      return kWrongPaperMsg;
    case 70050:
      return kWasteNearFullMsg;
    case 70051:
      return kHighTemperMsg;
    case 70052:
      return kLowTemperMsg;
    case 70053:
      return kCartridgeMsg;
    case 70054:
      return kDiscGuideMsg;
    case 70055:
    case 70060:
      return kCartridge2Msg;
    case 70056:
      return kVersionMsg;
    case 70057:
      return kCartridge3Msg;
    case 70058:
      return kCartridgeColorMsg;
    case 70059:
      return kCartridgeStrMsg;
    case 70061:
      return kCartridgeOldMsg;
    case 70501:
      return kE51Msg;
    case 70502:
      return kE52Msg;
    case 70503:
      return kE54Msg;
    default:
      break;
  }
  // The range tests run only after the switch, so a switch entry always wins over a range.
  if (In(code, 40409, 40412)) return kTonerMissMsg;
  if (In(code, 40309, 40312)) return kTonerOutMsg;
  unlisted = true;
  return nullptr;
}

// The refinement. `unlisted` is set for codes this table does not name.
const char* SecondStage(int64_t code, const char* q, bool emptyAvailable, int modelClass,
                        bool& unlisted) {
  // SecondStage sets its own `unlisted`, and the caller reads it after this call to choose between
  // the result and the generic key.
  unlisted = false;
  // Every key checked for availability here has the empty text.
  const bool scanUnableAvailable = emptyAvailable;
  switch (code) {
    case 10001:
    case 10023:
    case 40000:
      // Returns the first-stage result, which is null for these codes, so they still need no
      // report.
      return q;
    case 62003:
      return kDrumLowMsg;
    case 10215:
    case 62120:
      return kBeltUnitLowMsg;
    case 62119:
      return kDrumOutMsg;
    case 10315:
    case 62117:
      return kBeltUnitOutMsg;
    case 10316:
    case 62104:
      return kUnitOutMsg;
    case 12201:
      return kNoTrayMsg;
    case 15001:
    case 15011:
    case 15021:
      return kOutputBinFullMsg;
    case 15022:
      return kOptionalOutputFullMsg;
    case 30017:
      return kOverrunMsg;
    case 40026:
      return kWasteMissMsg;
    case 40141:
    case 60102:
      return kWasteFullMsg;
    case 60156:
      return kDrumMsg;
    case 40415:
    case 60149:
      return kBeltUnitMissMsg;
    case 41000:
      // With the empty-text keys available, the code names an empty paper source. Otherwise it is
      // reported as a size mismatch of that tray.
      return scanUnableAvailable ? kPaperOutMsg : kMPSizeMsg;
    case 41200:
      return scanUnableAvailable ? kPaperOutMsg : kTray1SizeMsg;
    case 41300:
      return scanUnableAvailable ? kPaperOutMsg : kTray2SizeMsg;
    case 42101:
      return kA1JamMsg;
    case 42102:
      return kA2JamMsg;
    case 42103:
      return kBJamMsg;
    case 42104:
    case 65016:
      return kCJamMsg;
    case 42107:
    case 44116:
    case 65064:
      return kDuplexJamMsg;
    case 44101:
    case 65001:
      return kMPJamMsg;
    case 44102:
    case 65032:
      return kRearJamMsg;
    case 44114:
    case 65002:
    case 65003:
      return kTray1JamMsg;
    case 44115:
    case 65014:
    case 65015:
      return kInsideJamMsg;
    case 65004:
    case 65005:
      return kTray2JamMsg;
    case 65008:
    case 65009:
      return kTray3JamMsg;
    case 65012:
    case 65013:
      return kTray4JamMsg;
    case 65048:
      return kOptionJamMsg;
    case 50009:
      return kServiceCallMsg;
    case 50010:
      // Example: a colour model, or any model with the keys available, gets kUnitHotMsg. A mono
      // model without them gets kServiceCallMsg; the kE49Msg branch is reached only when
      // emptyAvailable is true, which the first test already covers.
      if (modelClass == 2 || scanUnableAvailable) return kUnitHotMsg;
      return emptyAvailable ? kE49Msg : kServiceCallMsg;
    case 50076:
      return kUnitMsg;
    case 60000:
      return emptyAvailable ? kStorageFullMsg : kTrayManyMsg;
    case 60003:
      return kInsideHotMsg;
    case 60005:
      return emptyAvailable ? kDrumDustMsg : kDrumMsg;
    case 60009:
    case 60151:
      return kTonerMsg;
    case 60021:
    case 60029:
      return kBackCoverMsg;
    case 60023:
      return kAutoSizeMsg;
    case 60026:
      return kNoDXTrayMsg;
    case 60027:
      return kDuplexLeverMsg;
    case 60103:
      return kBeltMissMsg;
    case 60104:
      return kUnitMissMsg;
    case 60112:
      return kRollerMissMsg;
    case 60114:
      return kOutputTrayMsg;
    case 60120:
      return kDuplexMsg;
    case 60122:
      return kDrumMissMsg;
    case 60131:
      return kT1SizeMsg;
    case 60132:
      return kT2SizeMsg;
    case 60144:
      return kCartridgeMsg;
    case 60146:
      return kTray1MissMsg;
    case 60147:
      return kTray2MissMsg;
    case 60148:
      return kPaperOutMsg;
    case 60150:
      return kELMsg;
    case 60160:
      return kDrumOut2Msg;
    case 60161:
      return kBeltUnitOut2Msg;
    case 60162:
      // On monochrome models the first-stage result stands, which is null for an unlisted code or
      // the generic key.
      return modelClass == 2 ? kHighTemperMsg : q;
    case 60163:
      return kTonerEnd2Msg;
    case 60168:
      return kTray3MissMsg;
    case 60169:
      return kTray4MissMsg;
    case 60171:
      return kTrayID1MissMsg;
    case 60172:
      return kTrayID2MissMsg;
    case 60173:
      return kTrayID3MissMsg;
    case 60174:
      return kTrayID4MissMsg;
    case 60179:
      return kTrayManyMsg;
    case 62002:
      return kLserUnitOutMsg;
    case 62102:
      return kWasteNearFullMsg;
    case 62103:
      return kBeltOutMsg;
    case 62105:
      return kKitOutMsg;
    case 62109:
      return kKit1OutMsg;
    case 62110:
      return kKit2OutMsg;
    case 62111:
      return kKit3OutMsg;
    case 62112:
      return kKit4OutMsg;
    case 62116:
      return kKitMPOutMsg;
    case 62121:
      return kTonerEndMsg;
    default:
      break;
  }
  if (In(code, 10205, 10208)) return kDrumLowMsg;
  if (In(code, 10209, 10212)) return kTonerLowMsg;
  if (In(code, 10305, 10308)) return kDrumOutMsg;
  if (In(code, 35040, 35049)) return kResolutionMsg;
  if (In(code, 40305, 40308)) return kDrumMsg;
  if (In(code, 41001, 41009)) return kMPSizeMsg;
  if (In(code, 41100, 41199)) return kManualSizeMsg;
  if (In(code, 41201, 41299)) return kTray1SizeMsg;
  if (In(code, 41301, 41399)) return kTray2SizeMsg;
  if (In(code, 41400, 41499)) return kTray3SizeMsg;
  if (In(code, 41500, 41599)) return kTray4SizeMsg;
  // Indexed by offset: 50000 gives kE55Msg, 50003 gives kE50Msg, 50008 gives kUnitCoolMsg. Without
  // the keys, every code in the range is a service call.
  if (In(code, 50000, 50008)) {
    static const char* const kServiceKeys[] = {
        kE55Msg, kH61Msg, kH63Msg, kE50Msg, kE51Msg, kE52Msg, kE60Msg, kCalibrateMsg, kUnitCoolMsg};
    return emptyAvailable ? kServiceKeys[code - 50000] : kServiceCallMsg;
  }
  if (In(code, 60164, 60167)) return kLogAccessMsg;
  if (In(code, 60175, 60178)) return kWrongSizeMsg;
  if (In(code, 62122, 62125)) return kMediaLowMsg;
  unlisted = true;
  return nullptr;
}

}  // namespace

// Traces: 10001 gives null from FirstStage with unlisted false, and SecondStage returns that null,
// so nothing is reported. 65001 is first a jam, then kMPJamMsg. 10205 is unlisted at first, so q
// becomes the generic key or null; the range gives kDrumLowMsg. 40022 is a jam that SecondStage
// does not name, so it ends as the generic key when that is available and as kPaperJamMsg when
// not.
const char* determineStatusFor(int64_t code, bool emptyKeyAvailable, int modelClass) {
  const bool genericAvailable = emptyKeyAvailable;
  bool unlisted = false;
  const char* q = FirstStage(code, modelClass, unlisted);
  if (unlisted) q = genericAvailable ? kGenericMsg : nullptr;
  // Any other first-stage key is already specific and skips the refinement.
  if (q != nullptr && !Same(q, kGenericMsg) && !Same(q, kPaperJamMsg) && !Same(q, kPaperOutMsg) &&
      !Same(q, kNoTrayMsg))
    return q;
  const char* result = SecondStage(code, q, emptyKeyAvailable, modelClass, unlisted);
  if (unlisted) return genericAvailable ? kGenericMsg : q;
  return result;
}

// Matches 10006 and 10209–10212, exactly the codes mapped to kTonerLowMsg.
bool isTonerLowCode(int64_t code) {
  return code == 10006 || In(code, 10209, 10212);
}

// Matches 40038, 45038 and 40309–40312, exactly the codes FirstStage maps to kTonerOutMsg.
bool isTonerOutCode(int64_t code) {
  return code == 40038 || code == 45038 || In(code, 40309, 40312);
}
