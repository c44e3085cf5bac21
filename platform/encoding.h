// Text in the printer's code pages, converted to UTF-8 with iconv. Code
// pages are named by the string encoding numbers the status tables and the
// printer's language numbers map to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kEncodingUTF8 = 0x08000100;
inline constexpr uint32_t kEncodingWindowsLatin1 = 0x0500;
inline constexpr uint32_t kEncodingWindowsLatin2 = 0x0501;
inline constexpr uint32_t kEncodingWindowsCyrillic = 0x0502;
inline constexpr uint32_t kEncodingWindowsLatin5 = 0x0504;
inline constexpr uint32_t kEncodingShiftJIS = 0x0A01;
inline constexpr uint32_t kEncodingInvalidId = 0xFFFFFFFF;

// The bytes as UTF-8, or none when the encoding is not one of the above or
// the bytes are not valid text in it (UTF-8 that is not well-formed gives
// none too).
std::optional<std::string> ConvertToUtf8(std::string_view bytes, uint32_t encoding);

}  // namespace platform
