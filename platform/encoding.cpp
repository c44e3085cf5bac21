/*
 * Converts bytes to UTF-8. UTF-8 input is only validated and copied. The five listed code pages
 * are mapped to iconv names and converted in one iconv call, and any other encoding number gives
 * none.
 */
#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

const char* IconvName(uint32_t encoding) {
  switch (encoding) {
    case kEncodingWindowsLatin1:
      return "WINDOWS-1252";
    case kEncodingWindowsLatin2:
      return "WINDOWS-1250";
    case kEncodingWindowsCyrillic:
      return "WINDOWS-1251";
    case kEncodingWindowsLatin5:
      return "WINDOWS-1254";
    case kEncodingShiftJIS:
      return "SHIFT_JIS";
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, uint32_t encoding) {
  if (encoding == kEncodingUTF8) {
    if (!IsValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  const char* from = IconvName(encoding);
  if (!from) return std::nullopt;
  iconv_t cd = iconv_open("UTF-8", from);
  // iconv_open reports failure as (iconv_t)-1, not null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Every byte of these code pages is at most 3 bytes of UTF-8.
  std::vector<char> out(bytes.size() * 3 + 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  std::size_t result = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  // A result of -1 covers an invalid or incomplete sequence and a full output buffer. Leftover
  // input also means failure, so partial text is never returned. The output length is how far `to`
  // advanced.
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  return std::string(out.data(), static_cast<std::size_t>(to - out.data()));
}

}  // namespace platform
