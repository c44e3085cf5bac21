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
// when there is none and keyword holds no "QX", the one of "QX<keyword>".
void QXCFStringChangeDefault(platform::Text& text, std::string_view keyword,
                             std::string_view value);

// Replaces the statement "*<keyword>: ..." with "*<keyword>: "<value>""; when there
// is none and keyword holds no "QX", sets the default of "QX<keyword>" to value.
void QXCFStringChangeGeneralInformation(platform::Text& text, std::string_view keyword,
                                        std::string_view value);

// Deletes the first "*<keyword> <option>/" statement, every translation line
// ".<keyword> <option>/" and, for PageSize and PageRegion, every constraint line
// that names "*<keyword> <option>"; nothing when the first statement is missing.
void QXCFStringDeleteKeywordOption(platform::Text& text, std::string_view keyword,
                                   std::string_view option);

// Deletes the paper's PageRegion, PageSize, PaperDimension and ImageableArea choices.
void QXCFStringDeletePaperSize(platform::Text& text, std::string_view paper);

// Deletes each paper in list order.
void QXCFStringDeletePaperSizeArray(platform::Text& text, std::span<const std::string_view> papers);

// Writes the text and one LF to standard output; nothing for an empty text.
void CFStringOutputPPD(const platform::Text& text);

}  // namespace autosetup
