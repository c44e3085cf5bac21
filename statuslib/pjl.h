// PJL framing and text shared by everything that speaks PJL to the printer:
// the Universal Exit Language around a PJL block, "@PJL" lines, and text
// made safe inside a quoted PJL value.
#pragma once

#include <string>

// The Universal Exit Language, which ends whatever the printer was reading,
// and the same followed by the start of a PJL block.
inline constexpr const char* kUel = "\x1b%-12345X";
inline constexpr const char* kUelPjl = "\x1b%-12345X@PJL\n";

namespace pjl {

// Writes one "@PJL " line of printer data: the formatted text and a line
// feed. 0, or 1 when it could not be written.
[[gnu::format(printf, 1, 2)]] int Line(const char* format, ...);

}  // namespace pjl

// Copy of a job title or user name that is safe inside a quoted PJL string,
// cleaned character by character: a double quote, an ASCII control character
// (below 0x20, 0x7F) and a C1 control character (U+0080 to U+009F, two bytes
// in UTF-8) each become one space; other well-formed UTF-8 characters stay
// whole. A byte outside well-formed UTF-8 becomes a space when it is 0x80 to
// 0x9F and stays otherwise.
std::string PjlQuotedText(const char* text);
