// Reads the printer data as the printer's language switch does. The data
// starts in PJL: lines that begin with "@PJL" are PJL commands. A line that
// does not begin with "@PJL", or the line "@PJL ENTER LANGUAGE=...", hands the
// data to the page language, whose bytes are only searched for the Universal
// Exit Language ("\x1b%-12345X"), which returns to PJL. So "@PJL" inside
// raster data is never taken for a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace printersim {

struct PjlEvent {
  enum class Kind { kLine, kLanguage };
  Kind kind;
  std::string text;  // kLine: the line without its line end; kLanguage: the language name
};

class PjlScanner {
 public:
  // PJL lines longer than this keep their first kMaxLine bytes.
  static constexpr std::size_t kMaxLine = 4096;

  // Scans the next bytes of the stream; lines and language entries in order.
  std::vector<PjlEvent> Feed(std::string_view bytes);

 private:
  void FeedPage(char c);
  void EndLine(std::vector<PjlEvent>* events);

  bool pjl_ = true;             // in PJL; else in the page language
  std::string line_;            // the PJL line so far
  std::size_t uelMatched_ = 0;  // bytes of the UEL matched in the page language
};

}  // namespace printersim
