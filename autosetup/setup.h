// The setup run: adapts a queue's PPD to the model and the user's country
// and writes the result to standard output.
#pragma once

#include <cups/ppd.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/ppdfile.h"
#include "platform/text.h"

namespace autosetup {

// {model class, model number}: class 2 for a colour device, else 1; the
// number is the PPD's cupsModelNumber. Both -1 until determineModel.
struct ModelInfo {
  int modelClass = -1;
  int modelNumber = -1;
};
extern ModelInfo gModelInfo;

// Sets gModelInfo from an open PPD; 1 when it has "cupsCommands", else -1.
int determineModel(ppd_file_t* ppd);

// Two-sided printing becomes the default everywhere but in China.
bool shouldChangeDuplexDefaultEnergyStar(std::string_view country);

// False for "JP"; otherwise stores country in out.
bool shouldChangeDefaultCountryCode(ppd_file_t* ppd, std::string_view country, std::string& out);

// The PageSize choices not offered for this model class, model number and country.
std::span<const std::string_view> PaperSizesToDelete(int modelClass, int modelNumber,
                                                     std::string_view country);

// Opens the PPD with libcups for the model lookup, with libcups's message
// language set to C: libcups then keeps none of the PPD's translations, which
// the tool never reads. (Keeping those of the user's language, libcups takes
// time that grows with the square of their number.)
platform::PpdFile OpenPpdWithoutTranslations(const char* path);

// Steps 6 to 8 of a run: the paper sizes, the duplex default and the country
// code of this model class, model number and country.
void AdaptPpdText(platform::Text& text, const ModelInfo& model, std::string_view country);

// One run over the PPD at path (none: nothing happens). Returns the exit
// status: 0, also when there was nothing to write; 1 when the PPD could not
// be written whole to standard output, after a message on standard error.
int setupPPD(const char* path);

}  // namespace autosetup
