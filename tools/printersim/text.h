// Texts of the simulator: the quoted form used in scenarios and in the log,
// and PJL lines in the form they are compared in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace printersim {

// The bytes as the inside of a quoted text: printable ASCII stays, '"' and
// '\' get a backslash, CR, LF, tab, form feed and ESC become \r \n \t \f \e,
// every other byte \xHH.
std::string Escape(std::string_view bytes);

// The reverse of Escape for the inside of a quoted text: \\ \" \r \n \t \f
// \e \0 and \xHH. False (with a reason in `error`) on an unknown or cut
// escape.
bool Unescape(std::string_view text, std::string* out, std::string* error);

// A PJL line as the printer compares it: upper case, line end and outer
// blanks removed, runs of blanks and tabs made one blank, and no blank
// around '='. "@pjl set  resolution = 600 \r" gives "@PJL SET RESOLUTION=600".
std::string NormalizePjl(std::string_view line);

// An object identifier as compared: without NUL bytes at its end and without
// its leading dot.
std::string NormalizeOid(std::string_view oid);

// "TERM", "KILL" ... for a signal number, else the number.
std::string SignalName(int signal);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int HexDigit(char c);

// True when `text` is a decimal number (an optional '-' and 1 to 18 digits)
// that fits in `value`.
bool ParseInt(std::string_view text, std::int64_t* value);

}  // namespace printersim
