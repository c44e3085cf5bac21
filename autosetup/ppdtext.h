// Line edits of a PPD held as one text. Each edit finds whole statements by
// exact, case-sensitive comparison and replaces or deletes them; every byte
// it does not touch is kept as it was. Comment lines (those beginning "*%")
// and the continuation lines of a quoted value never match.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/text.h"

namespace autosetup {

// The whole file read with the CUPS file functions, or none when it cannot
// be opened or read, is empty, holds a zero byte or is not valid UTF-8.
std::optional<platform::Text> QXCFStringCreateWithPPDFile(const char* path);

// Replaces the statement "*Default<keyword>: ..." with "*Default<keyword>: <value>";
// when there is none and keyword holds no "QX", the one of "QX<keyword>". When
// the PPD offers choices of the option whose default line was found ("*<option>
// <choice>/..." or "*<option> <choice>: ..."), value must be one of them, or
// nothing changes: a default never names a choice the PPD does not have.
void QXCFStringChangeDefault(platform::Text& text, std::string_view keyword,
                             std::string_view value);

// As QXCFStringChangeDefault, but the default changes only when the option
// whose default line was found has the choice value.
void QXCFStringChangeDefaultToChoice(platform::Text& text, std::string_view keyword,
                                     std::string_view value);

// Replaces the statement "*<keyword>: ..." with "*<keyword>: "<value>""; when there
// is none and keyword holds no "QX", sets the default of "QX<keyword>" to value.
void QXCFStringChangeGeneralInformation(platform::Text& text, std::string_view keyword,
                                        std::string_view value);

// Deletes the first "*<keyword> <option>/" statement, every translation line
// ".<keyword> <option>/" and, for PageSize and PageRegion, every constraint line
// that names "*<keyword> <option>"; nothing when the first statement is missing.
// True when it deleted the choice.
bool QXCFStringDeleteKeywordOption(platform::Text& text, std::string_view keyword,
                                   std::string_view option);

// Deletes the paper's PageRegion, PageSize, PaperDimension and ImageableArea
// choices, then moves the defaults that named a deleted choice (below).
void QXCFStringDeletePaperSize(platform::Text& text, std::string_view paper);

// Deletes each paper in list order. Then each of "*DefaultPageRegion:",
// "*DefaultPageSize:", "*DefaultPaperDimension:" and "*DefaultImageableArea:"
// whose value is a choice just deleted under its keyword moves to a choice the
// keyword still has: A4, else Letter, else the first one left in the text. With
// no choice left the line stays.
void QXCFStringDeletePaperSizeArray(platform::Text& text, std::span<const std::string_view> papers);

// Writes the text and one LF to standard output; nothing for an empty text.
// Returns 0 when every byte was written, else the error number of the write
// that failed (EIO when a write took no bytes and gave no error).
int CFStringOutputPPD(const platform::Text& text);

}  // namespace autosetup
