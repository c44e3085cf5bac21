// Secure print (hold lines with a PIN), the job names and the job log lines
// of the PJL header and trailer.
#include "rasterfilter/secure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/output.h"
#include "rasterfilter/options.h"
#include "statuslib/pjl.h"

// ISO 8859-1 0xA0 to 0xFF in HP Roman-8; codes without a Roman-8 character
// become a space.
const unsigned char tblRoman8[96] = {
    0x20, 0xB8, 0xBF, 0xBB, 0xBA, 0xBC, 0x20, 0xBD, 0xAB, 0x20, 0xF9, 0xFB, 0x20, 0x20, 0x20, 0xB0,
    0xB3, 0xFE, 0x20, 0x20, 0xA8, 0xF3, 0xF4, 0xF2, 0x20, 0x20, 0xFA, 0xFD, 0xF7, 0xF8, 0xF5, 0xB9,
    0xA1, 0xE0, 0xA2, 0xE1, 0xD8, 0xD0, 0xD3, 0xB4, 0xA3, 0xDC, 0xA4, 0xA5, 0xE6, 0xE5, 0xA6, 0xA7,
    0xE3, 0xB6, 0xE8, 0xE7, 0xDF, 0xE9, 0xDA, 0x20, 0xD2, 0xAD, 0xED, 0xAE, 0xDB, 0xB1, 0xF0, 0xDE,
    0xC8, 0xC4, 0xC0, 0xE2, 0xCC, 0xD4, 0xD7, 0xB5, 0xC9, 0xC5, 0xC1, 0xCD, 0xD9, 0xD5, 0xD1, 0xDD,
    0xE4, 0xB7, 0xCA, 0xC6, 0xC2, 0xEA, 0xCE, 0x20, 0xD6, 0xCB, 0xC7, 0xC3, 0xCF, 0xB2, 0xF1, 0xEF,
};

namespace {

// The setting names the secure path reads through GetOption; each element format takes an index in
// place of %d and names one character code of a user or job name.
constexpr const char* kSecurePrint = "com.tarsel.print.PrintSettings.secureprint";
constexpr const char* kPassword = "com.tarsel.print.PrintSettings.password";
constexpr const char* kUserNameCount = "com.tarsel.print.PrintSettings.usernamecnt";
constexpr const char* kUserNameElement = "com.tarsel.print.PrintSettings.username..a.%d..n.";
constexpr const char* kJobNameCount = "com.tarsel.print.PrintSettings.jobnamecnt";
constexpr const char* kJobNameElement = "com.tarsel.print.PrintSettings.jobname..a.%d..n.";

// Indexed by tm_wday and tm_mon; PrintLogDate clamps both indexes, so an out-of-range tm never
// reads past these arrays.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// C0 controls, DEL and the C1 range 0x80 to 0x9F count as control characters; bytes of 0xA0 and
// above go through the Roman-8 table instead.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// The PIN goes into an unquoted PJL value: four printable characters, no quote.
bool PinIsValid(const char* pin) {
  // A null PIN or any length other than 4 fails; each character must lie in 0x21 to 0x7E, so a
  // space or a double quote rejects the PIN.
  if (!pin || std::strlen(pin) != 4) return false;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(pin[i]);
    if (c < 0x21 || c > 0x7E || c == '"') return false;
  }
  return true;
}

// Latin-1 to Roman-8 in place, control characters to spaces, then the
// characters the printer's job list refuses.
void ToPrinterName(char* name) {
  for (char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // A byte of 0xA0 or above indexes the 96-entry table at c - 0xA0, so 0xFF reads the last
    // entry; CheckReprintChar runs after this conversion, so converted bytes are filtered too.
    if (c >= 0xA0)
      *p = static_cast<char>(tblRoman8[c - 0xA0]);
    else if (IsControl(c))
      *p = ' ';
  }
  CheckReprintChar(name);
}

// With null names and PIN, SendSecurePrintPJL takes its HOLD=OFF branch with the job's log names.
short SendPlainLines(const RasterJob* job) {
  return SendSecurePrintPJL(job, nullptr, nullptr, nullptr);
}

}  // namespace

std::string PrintLogDate(const std::tm& utc) {
  char text[64];
  // Fields are not zero-padded and the year is tm_year plus 1900.
  std::snprintf(text, sizeof text, "%s,%d %s %d %d:%d:%d", kDayNames[std::clamp(utc.tm_wday, 0, 6)],
                utc.tm_mday, kMonthNames[std::clamp(utc.tm_mon, 0, 11)], utc.tm_year + 1900,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

short SecureFunc(const RasterJob* job, ppd_file_t* ppd) {
  // Without the QXSecureCode attribute the plain lines go out; with it, an unset secure setting
  // sends no lines at all, and any value other than "ON" sends the plain lines.
  if (!ppd || !ppdFindAttr(ppd, "QXSecureCode", nullptr)) return SendPlainLines(job) != 0 ? 1 : 0;
  const char* secure = GetOption(job, kSecurePrint);
  if (!secure) return 0;
  if (std::strcmp(secure, "ON") != 0) return SendPlainLines(job) != 0 ? 1 : 0;

  char userName[kSecureNameSize];
  char jobName[kSecureNameSize];
  CreateNamefromArray(job, userName, kUserNameCount, kUserNameElement);
  ToPrinterName(userName);
  CreateNamefromArray(job, jobName, kJobNameCount, kJobNameElement);
  ToPrinterName(jobName);
  const char* pin = GetOption(job, kPassword);
  // A missing or invalid PIN is passed as null, so SendSecurePrintPJL falls back to the plain
  // lines even though both names were built.
  return SendSecurePrintPJL(job, jobName, userName, PinIsValid(pin) ? pin : nullptr) != 0 ? 1 : 0;
}

void CreateNamefromArray(const RasterJob* job, char* name, const char* countSetting,
                         const char* elementFormat) {
  name[0] = '\0';
  const char* count = GetOption(job, countSetting);
  if (!count) return;
  // The clamp leaves room for the terminator: a count of 5 fills name[0] to name[4] and ends the
  // string at name[5]; a negative or non-numeric count gives an empty name, and a missing element
  // stores 0, which cuts the name short there.
  int n = std::clamp(std::atoi(count), 0, kSecureNameSize - 1);
  for (int i = 0; i < n; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, elementFormat, i);
    const char* element = GetOption(job, key);
    name[i] = static_cast<char>(element ? std::atoi(element) & 0xFF : 0);
  }
  name[n] = '\0';
}

void CheckReprintChar(char* text) {
  static constexpr char kRefused[] = "\"*+,/;=?\\|";
  for (char* p = text; *p; ++p) {
    // Bytes below 0x20 and the listed characters become spaces; bytes of 0x80 and up stay, since
    // the test is made on the unsigned value.
    if (static_cast<unsigned char>(*p) < 0x20 || std::strchr(kRefused, *p)) *p = ' ';
  }
}

short SendSecurePrintPJL(const RasterJob* job, const char* jobName, const char* userName,
                         const char* pin) {
  // Held output needs both names and a valid PIN; each name is cut to 80 characters by the format
  // precision, after quoting.
  if (jobName && userName && PinIsValid(pin)) {
    if (prn::Printf("@PJL SET COLLATE=OFF\n") != 0) return 1;
    if (prn::Printf("@PJL COPIES=%d\n", 1) != 0) return 1;
    if (prn::Printf("@PJL SET HOLD=STORE\n") != 0) return 1;
    if (prn::Printf("@PJL SET HOLDTYPE=PRIVATE\n") != 0) return 1;
    if (prn::Printf("@PJL SET HOLDKEY=%s\n", pin) != 0) return 1;
    if (prn::Printf("@PJL SET JOBNAME=\"%.80s\"\n", PjlQuotedText(jobName).c_str()) != 0) return 1;
    if (prn::Printf("@PJL SET USERNAME=\"%.80s\"\n", PjlQuotedText(userName).c_str()) != 0)
      return 1;
    return 0;
  }
  if (prn::Printf("@PJL SET HOLD=OFF\n") != 0) return 1;
  if (prn::Printf("@PJL SET JOBNAME=\"%s\"\n", PjlQuotedText(job->gLogJobName).c_str()) != 0)
    return 1;
  if (prn::Printf("@PJL SET USERNAME=\"%s\"\n", PjlQuotedText(job->gLoginUserName).c_str()) != 0)
    return 1;
  return 0;
}

short StartJobLogFunc(const char* userName, const char* jobName) {
  if (!userName || !jobName) return 1;
  // The log items are numbered 1 to 4, and the date is taken in UTC.
  if (prn::Printf("@PJL JOB NAME=\"%s\"\n", PjlQuotedText(jobName).c_str()) != 0) return 1;
  std::time_t now = std::time(nullptr);
  std::tm utc = {};
  gmtime_r(&now, &utc);
  const std::string items[] = {"PRINTER", PrintLogDate(utc), PjlQuotedText(userName), "Macintosh"};
  for (int i = 0; i < 4; ++i) {
    if (prn::Printf("@PJL PRINTLOG ITEM = %d,%s\n", i + 1, items[i].c_str()) != 0) return 1;
  }
  // The line end travels in the argument rather than the format, so the line still ends in a
  // newline like the others.
  if (prn::Printf("@PJL SET STRINGCODESET=%s", "HPROMAN8\n") != 0) return 1;
  return 0;
}

short FunctionLock(const RasterJob* job, ppd_file_t*) {
  // Only this line is sent through pjl::Line rather than prn::Printf; the login name is quoted as
  // in the other lines.
  return pjl::Line("SET LOGINUSER=\"%s\"", PjlQuotedText(job->gLoginUserName).c_str()) != 0 ? 1 : 0;
}

// The job name is quoted as StartJobLogFunc quotes it in the JOB line.
short EndJobLogFunc(const char* jobName) {
  return prn::Printf("@PJL EOJ NAME=\"%s\"\n", PjlQuotedText(jobName).c_str()) != 0 ? 1 : 0;
}
