// Bundles: a directory X.bundle holding Contents/Info.plist and
// Contents/Resources/ (resources, and <language>.lproj/ folders with the
// localized strings tables). Localized lookups follow the preferred languages
// of language.h; nothing is cached, every lookup reads the files again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist.h"
#include "platform/strings.h"

namespace platform {

class Bundle {
 public:
  // The bundle in `directory`, or none when it is not a directory holding a
  // folder Contents.
  static std::optional<Bundle> Create(std::string directory);

  const std::string& Path() const { return path_; }

  // Contents/Info.plist; an empty dictionary when it is missing, cannot be
  // read or is no dictionary (as the original platform gives every bundle one).
  Plist CopyInfoDictionary() const;

  // The file of resource name.extension: Contents/Resources/ first, then the
  // localization folders in the order of the preferred languages. None when
  // there is none, or when name or extension could leave the folder.
  std::optional<std::string> ResourcePath(std::string_view name, std::string_view extension) const;

  // The strings table `tableName` of the first localization folder, in the
  // order of the preferred languages, that has one; then Resources/ itself.
  std::optional<StringsTable> CopyStringsTable(std::string_view tableName = "Localizable") const;

  // The translation of key in that table, or key itself when there is none
  // (no table, a table that does not parse, or no such entry).
  std::string CopyLocalizedString(std::string_view key,
                                  std::string_view tableName = "Localizable") const;

 private:
  explicit Bundle(std::string path) : path_(std::move(path)) {}
  std::string Resources() const { return path_ + "/Contents/Resources"; }
  std::optional<std::string> TablePath(std::string_view tableName) const;
  std::string path_;
};

// The bundle identifier of the running program, fixed when it was built
// (platform/program/bundle_identifier.cmake), or none for a program built
// without one.
std::optional<std::string_view> MainBundleIdentifier();

}  // namespace platform
