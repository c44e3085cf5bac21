// The setup run: adapts a queue's PPD to the model and the user's country
// and writes the result to standard output.
#pragma once

#include <cups/ppd.h>

#include <span>
#include <string>
#include <string_view>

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

// One run over the PPD at path (none: nothing happens).
void setupPPD(const char* path);

}  // namespace autosetup
