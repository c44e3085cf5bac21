// The device status library's shared records: the printer's status, the
// model, the status mode of the process, the toners' low-level thresholds,
// the code page of the printer's texts, and the message keys that name
// printer conditions.
#pragma once

#include <cstdint>

// The device status record, one per process.
struct DeviceStatus {
  int64_t code = 0;               // the printer's last status code; 0 none, 10001 ready
  const char* message = nullptr;  // the condition as UTF-8 text, or none (a borrowed buffer)
  int labelMode = -1;             // -1 until the printer echoes the label-data request, then 1
  // Supply levels: 0 to 3 the toners, 4 to 15 the other supplies; a
  // percentage, -1 not reported, -3 present with an unmeasured amount.
  int64_t levels[16] = {-1, -1, -1, -1};
};
extern DeviceStatus gStatus;

// The model: class 1 monochrome, 2 colour; the PPD's cupsModelNumber. Both -1
// until the PPD has been read.
struct ModelInfo {
  int modelClass = -1;
  int modelNumber = -1;
};
extern ModelInfo gModelInfo;

// The status mode of the process: -1 no status exchange, 1 SNMP through the
// side channel, 2 PJL through the back channel, 0 before it is set, after a
// cancel and for fax jobs.
extern int gGetStatusMode;

// The toners' low-level thresholds, -1 when the printer gave none.
extern int gLowLevel[4];

// The code page of the printer's texts as a string encoding number (the
// numbering of the original platform); 0 while not yet known.
extern uint32_t gEncodingNum;

// Message keys: each names a printer condition by a CUPS printer-state-reason
// keyword or the empty text. Keys are compared by their text, never by
// identity, so all keys with the empty text are equal.

inline constexpr const char* kWasteFullMsg = "marker-waste-full-warning";
inline constexpr const char* kWasteNearFullMsg = "marker-waste-almost-full-report";
inline constexpr const char* kCoverOpenMsg = "cover-open-warning";
inline constexpr const char* kMediaLowMsg = "media-low-report";
inline constexpr const char* kPaperOutMsg = "media-empty-warning";
inline constexpr const char* kPaperJamMsg = "media-jam-warning";
inline constexpr const char* kBeltOutMsg = "opc-life-over-report";
inline constexpr const char* kNoTrayMsg = "input-tray-missing-warning";
inline constexpr const char* kOutputBinFullMsg = "output-area-full-warning";
inline constexpr const char* kServiceCallMsg = "service-needed-warning";

inline constexpr const char* kGenericMsg = "";
inline constexpr const char* kTonerLowMsg = "";
inline constexpr const char* kTonerOutMsg = "";
inline constexpr const char* kDrumLowMsg = "";
inline constexpr const char* kWaitMsg = "";
inline constexpr const char* kDeviceMsg = "";
inline constexpr const char* kResolutionMsg = "";
inline constexpr const char* kInsideHotMsg = "";
inline constexpr const char* kUnitHotMsg = "";
inline constexpr const char* kLserUnitOutMsg = "";
inline constexpr const char* kUnitOutMsg = "";
inline constexpr const char* kKitOutMsg = "";
inline constexpr const char* kKit1OutMsg = "";
inline constexpr const char* kKit2OutMsg = "";
inline constexpr const char* kKit3OutMsg = "";
inline constexpr const char* kKit4OutMsg = "";
inline constexpr const char* kKitMPOutMsg = "";
inline constexpr const char* kBeltUnitLowMsg = "";
inline constexpr const char* kBeltUnitOutMsg = "";
inline constexpr const char* kBlackPrintMsg = "";
inline constexpr const char* kNoBlackPrintMsg = "";
inline constexpr const char* kNoDXTrayMsg = "";
inline constexpr const char* kMemoryOutMsg = "";
inline constexpr const char* kOverrunMsg = "";
inline constexpr const char* kA1JamMsg = "";
inline constexpr const char* kA2JamMsg = "";
inline constexpr const char* kBJamMsg = "";
inline constexpr const char* kCJamMsg = "";
inline constexpr const char* kCalibrateMsg = "";
inline constexpr const char* kUnitCoolMsg = "";
inline constexpr const char* kTrayManyMsg = "";
inline constexpr const char* kDrumMsg = "";
inline constexpr const char* kDrumDustMsg = "";
inline constexpr const char* kDrumOut2Msg = "";
inline constexpr const char* kTonerMsg = "";
inline constexpr const char* kTonerEndMsg = "";
inline constexpr const char* kTonerEnd2Msg = "";
inline constexpr const char* kCartridgeMsg = "";
inline constexpr const char* kCartridge2Msg = "";
inline constexpr const char* kCartridge3Msg = "";
inline constexpr const char* kCartridgeOldMsg = "";
inline constexpr const char* kCartridgeColorMsg = "";
inline constexpr const char* kCartridgeStrMsg = "";
inline constexpr const char* kVersionMsg = "";
inline constexpr const char* kPrintMsg = "";
inline constexpr const char* kWasteMissMsg = "";
inline constexpr const char* kBeltMissMsg = "";
inline constexpr const char* kUnitMissMsg = "";
inline constexpr const char* kUnitMsg = "";
inline constexpr const char* kBeltUnitMissMsg = "";
inline constexpr const char* kBeltUnitOut2Msg = "";
inline constexpr const char* kRollerMissMsg = "";
inline constexpr const char* kDrumMissMsg = "";
inline constexpr const char* kDrumOutMsg = "";
inline constexpr const char* kOutputTrayMsg = "";
inline constexpr const char* kDuplexMsg = "";
inline constexpr const char* kSizeMsg = "";
inline constexpr const char* kT1SizeMsg = "";
inline constexpr const char* kT2SizeMsg = "";
inline constexpr const char* kMPSizeMsg = "";
inline constexpr const char* kManualSizeMsg = "";
inline constexpr const char* kTray1SizeMsg = "";
inline constexpr const char* kTray2SizeMsg = "";
inline constexpr const char* kTray3SizeMsg = "";
inline constexpr const char* kTray4SizeMsg = "";
inline constexpr const char* kWrongSizeMsg = "";
inline constexpr const char* kOptionalOutputFullMsg = "";
inline constexpr const char* kAutoSizeMsg = "";
inline constexpr const char* kTonerMissMsg = "";
inline constexpr const char* kTray1MissMsg = "";
inline constexpr const char* kTray2MissMsg = "";
inline constexpr const char* kTray3MissMsg = "";
inline constexpr const char* kTray4MissMsg = "";
inline constexpr const char* kTrayID1MissMsg = "";
inline constexpr const char* kTrayID2MissMsg = "";
inline constexpr const char* kTrayID3MissMsg = "";
inline constexpr const char* kTrayID4MissMsg = "";
inline constexpr const char* kELMsg = "";
inline constexpr const char* kRegistMsg = "";
inline constexpr const char* kBackCoverMsg = "";
inline constexpr const char* kFrontCoverMsg = "";
inline constexpr const char* kDiscGuideMsg = "";
inline constexpr const char* kMPJamMsg = "";
inline constexpr const char* kTray1JamMsg = "";
inline constexpr const char* kTray2JamMsg = "";
inline constexpr const char* kTray3JamMsg = "";
inline constexpr const char* kTray4JamMsg = "";
inline constexpr const char* kInsideJamMsg = "";
inline constexpr const char* kRearJamMsg = "";
inline constexpr const char* kDuplexJamMsg = "";
inline constexpr const char* kDuplexLeverMsg = "";
inline constexpr const char* kOptionJamMsg = "";
inline constexpr const char* kMachineHotMsg = "";
inline constexpr const char* kPrintUnableMsg = "";
inline constexpr const char* kInitUnableMsg = "";
inline constexpr const char* kShortPaperMsg = "";
inline constexpr const char* kSmallPaperMsg = "";
inline constexpr const char* kCondensationMsg = "";
inline constexpr const char* kHighTemperMsg = "";
inline constexpr const char* kLowTemperMsg = "";
inline constexpr const char* kStorageFullMsg = "";
inline constexpr const char* kE49Msg = "";
inline constexpr const char* kE50Msg = "";
inline constexpr const char* kE51Msg = "";
inline constexpr const char* kE52Msg = "";
inline constexpr const char* kE54Msg = "";
inline constexpr const char* kE55Msg = "";
inline constexpr const char* kE60Msg = "";
inline constexpr const char* kH61Msg = "";
inline constexpr const char* kH63Msg = "";
inline constexpr const char* kLogAccessMsg = "";
inline constexpr const char* kStorageMsg = "";
inline constexpr const char* kJournalFullMsg = "";
inline constexpr const char* kDocumentJamMsg = "";
inline constexpr const char* kWrongPaperMsg = "";
inline constexpr const char* kScanCoverOpenMsg = "";
inline constexpr const char* kScanLockMsg = "";
inline constexpr const char* kScanUnableMsg = "";
inline constexpr const char* kCommErrorMsg = "";
inline constexpr const char* kPrinterLockMsg = "";
