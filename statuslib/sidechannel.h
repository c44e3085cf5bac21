// The CUPS side channel (descriptor 4): requests to the queue's backend and
// the SNMP values it reads from the printer, the code page of the printer's
// texts, their conversion to UTF-8 and the supply-level steps.
//
// Requests are spoken on the wire directly: one message is a command byte, a
// status byte, a 2-byte big-endian data length and the data. Answers are read
// message by message and paired with their request by command and, for SNMP,
// by the object identifier they name, so an answer that comes too late is
// never taken for the answer to a later request.
#pragma once

#include <cups/sidechannel.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Object identifiers of the values the status library reads ("7461" is the
// printer maker's private enterprise number).
inline constexpr const char* kStatusID = "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0";
inline constexpr const char* kStatusMsgID = "1.3.6.1.2.1.43.16.5.1.2.1.1";
inline constexpr const char* kSupplyLevelID = "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.8.0";
inline constexpr const char* kCharCodeIndexID = "1.3.6.1.2.1.43.5.1.1.2.1";
inline constexpr const char* kCharCodeID = "1.3.6.1.2.1.43.7.1.1.4.1";
inline constexpr const char* kLanguageID = "1.3.6.1.4.1.7461.2.3.9.4.2.1.5.1.2.12.0";

// A request waits at least this long for its answer, whatever its caller
// asks: network backends give the printer up to a second for an SNMP answer.
inline constexpr double kSideChannelMinWait = 1.5;

// The descriptor of the side channel, 4 unless set. It is used only while it
// is an open socket: a filter run by hand never writes requests into a file.
void SetSideChannelDescriptor(int fd);
int SideChannelDescriptor();

// The answer to one request. `status` is CUPS_SC_STATUS_TIMEOUT when none
// came in time, CUPS_SC_STATUS_IO_ERROR when there is no side channel, its
// other end is gone or the request could not be written.
struct SideChannelAnswer {
  cups_sc_status_t status = CUPS_SC_STATUS_NONE;
  std::string data;
};

// Sends one request and waits for its answer, at least kSideChannelMinWait
// seconds. Answers that were waiting before the request are dropped; answers
// of another command are skipped. A pending cancel ends the wait.
SideChannelAnswer SideChannelRequest(cups_sc_command_t command, std::string_view data,
                                     double timeout);

// SNMP get of one object: `data` of the answer is the value alone (numbers
// as decimal text, octet strings as their bytes, zero bytes included).
// Answers naming another object are skipped; a leading dot does not count.
SideChannelAnswer SideChannelSnmpGet(std::string_view oid, double timeout);

// The most objects one walk visits: an agent that keeps answering with new
// objects cannot hold a filter for ever.
inline constexpr int kSnmpWalkMaxObjects = 64;

// SNMP walk of the subtree below `oid`: `visit` gets each object and its
// value in order; the walk ends at the first object outside the subtree, at
// an object that does not come after the previous one, at a failed request
// or after kSnmpWalkMaxObjects objects. The number of objects visited.
int SideChannelSnmpWalk(
    std::string_view oid, double timeout,
    const std::function<void(std::string_view oid, std::string_view value)>& visit);

// Forgets answer bytes held between requests (tests running in-process).
void ResetSideChannelForTest();

// Reads one SNMP value and stores what it means: the status code (kStatusID,
// only a code above 0), the panel text (kStatusMsgID) or the supply records
// (kSupplyLevelID), result 1; any other object gives its value as a decimal
// number. 0 when the backend gave no value.
int getSideChannelSNMPData(const char* oid, double timeout);

// Settles gEncodingNum from the printer: 106 for UTF-8, otherwise the panel
// language number (side channel); 0 or -1 over the back channel, where the
// code page comes with the inquiry answers; -1 without a status exchange.
int getDeviceCharCode();

// The printer's text as UTF-8 in a 512-byte buffer owned by this function,
// valid until its next call, or none when it cannot be converted or does not
// fit. Texts in a code page lose their double quotation marks; control
// characters become spaces, so the text is safe inside a status line.
const char* convertToUTF8String(const char* text);

// The level step of a supply percentage: 0, 10, 25, 40, 55, 70, 85 or 100;
// a value on a boundary goes to the next step up.
int64_t convertSupplyLevel(double percent);

// Stores the supply record string of kSupplyLevelID in gStatus.levels and
// gLowLevel. The records hold zero bytes: the string is walked by its length.
// `maintenanceCapable`: the model reports toner amounts and thresholds.
void ApplySupplyRecords(std::string_view records, bool maintenanceCapable);

// The code page of a panel language number (kLanguageID).
uint32_t EncodingOfPanelLanguage(long language);
