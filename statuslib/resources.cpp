/*
 * Reads the queue's configuration for status reporting. The PPD named by the PPD variable gives
 * gModelInfo's model class and number and the known message keys. Its "commandto" filter entry
 * leads to the filter bundle, whose plists hold the status values. Each PPD query opens the file
 * again. getStatusValue relies on determineModel having set modelClass.
 */
#include "statuslib/resources.h"

#include <cups/ppd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/language.h"
#include "platform/paths.h"
#include "platform/ppdfile.h"
#include "platform/text.h"
#include "statuslib/status.h"

namespace {

using platform::PpdFile;

// The queue's PPD named by "PPD", or none (also for a PPD too large to read).
PpdFile OpenQueuePpd() {
  return platform::OpenPpd(std::getenv("PPD"));
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool HasParentComponent(std::string_view path) {
  // Splits at every '/', keeping empty pieces, so "/a/.." and ".." match but "a..b" does not.
  // start runs up to size() so that the last component is checked too.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void setupLanguage() {
  const char* value = std::getenv("APPLE_LANGUAGE");
  if (!value) value = std::getenv("LANG");
  // With no language variable, or with one that is not valid UTF-8, the preferred languages and
  // the locale stay as they are.
  if (!value || !platform::IsValidUtf8(value)) return;
  platform::SetPreferredLanguages({value});
  std::setlocale(LC_MESSAGES, "");
}

std::optional<platform::Bundle> copyCommandFilterBundle() {
  std::string path;
  {
    PpdFile ppd = OpenQueuePpd();
    if (!ppd) return std::nullopt;
    const char* entry = nullptr;
    for (int i = 0; i < ppd->num_filters && !entry; ++i) {
      if (ppd->filters[i] && std::strstr(ppd->filters[i], "commandto")) entry = ppd->filters[i];
    }
    if (!entry || !IsAscii(entry)) return std::nullopt;
    path = entry;
  }
  std::size_t library = path.find("/Library");
  // Keeps the path from "/Library" on and cuts it at "/Contents". For example, "x 0
  // /Library/P/A.plugin/Contents/MacOS/f" becomes "/Library/P/A.plugin".
  if (library != std::string::npos && library > 0) path.erase(0, library);
  std::size_t contents = path.find("/Contents");
  if (contents != std::string::npos) path.erase(contents);
  // Only an absolute path is taken below the root, and never out of it.
  if (path.empty() || path[0] != '/' || HasParentComponent(path)) return std::nullopt;
  return platform::Bundle::Create(platform::RootedPath(path));
}

std::optional<platform::Plist> copyPlistfromBundle(const platform::Bundle& bundle,
                                                   const char* name) {
  if (!name) return bundle.CopyInfoDictionary();
  std::optional<std::string> path = bundle.ResourcePath(name, "plist");
  if (!path) return std::nullopt;
  std::optional<platform::Plist> list = platform::Plist::ReadFile(*path);
  if (!list || !list->Root().IsDictionary()) return std::nullopt;
  return list;
}

std::optional<std::string_view> getStatusValue(platform::PlistNode dictionary,
                                               std::string_view key) {
  platform::PlistNode value = dictionary.Get(key);
  if (value.IsArray()) {
    // After determineModel, modelClass is 1 for a monochrome PPD and 2 for a colour one, and it
    // indexes an array value. An index out of range gives none.
    int index = gModelInfo.modelClass;
    if (index < 0 || static_cast<std::size_t>(index) >= value.Count()) return std::nullopt;
    value = value.At(static_cast<std::size_t>(index));
  }
  return value.String();
}

bool isCalledFromRasterFiler() {
  std::optional<std::string_view> identifier = platform::MainBundleIdentifier();
  if (!identifier) return false;
  std::string lower(*identifier);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("raster") != std::string::npos;
}

int determineModel() {
  PpdFile ppd = OpenQueuePpd();
  if (!ppd) return -1;
  // The model fields are set whenever the PPD opens, but the result is 1 only when the PPD also
  // has a cupsCommands attribute.
  gModelInfo.modelClass = ppd->color_device ? 2 : 1;
  gModelInfo.modelNumber = ppd->model_number;
  return ppdFindAttr(ppd.get(), "cupsCommands", nullptr) ? 1 : -1;
}

bool isQXMaintenanceAvailable() {
  return (gModelInfo.modelClass == 1 && gModelInfo.modelNumber > 7) ||
         (gModelInfo.modelClass == 2 && gModelInfo.modelNumber > 4);
}

bool isIPPPrinting() {
  const char* uri = std::getenv("DEVICE_URI");
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("ipp://") || u.find("._ipp") != std::string_view::npos;
}

bool isMessageAvailable(const char* key) {
  if (!key) return false;
  PpdFile ppd = OpenQueuePpd();
  // A key is available when the PPD has a cupsIPPReason attribute with that key as its specifier.
  return ppd && ppdFindAttr(ppd.get(), "cupsIPPReason", key) != nullptr;
}
