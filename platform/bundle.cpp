/*
 * Finds files inside a bundle directory and reads its Info.plist and strings tables. Create keeps
 * only directories that hold a Contents folder. ResourcePath and TablePath build paths under
 * Contents/Resources from names that IsPlainName has checked. Each lookup walks
 * LocalizationFolderNames again and reads the files on every call, so a change to the preferred
 * languages shows in the next lookup. MainBundleIdentifier reads the build-time identifier through
 * a weak symbol.
 */
#include "platform/bundle.h"

#include <sys/stat.h>

#include <utility>

#include "platform/language.h"

// Defined by platform/program/bundle_identifier.cpp in each program built with
// an identifier; left undefined (a null address) in every other program.
extern "C" const char* tarsel_program_bundle_identifier() __attribute__((weak));

namespace platform {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name that stays one path component.
bool IsPlainName(std::string_view name) {
  // A '\0' is rejected because c_str() would end the path there, so the name checked and the file
  // opened would differ.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string FileName(std::string_view name, std::string_view extension) {
  std::string file(name);
  if (!extension.empty()) file.append(".").append(extension);
  return file;
}

}  // namespace

std::optional<Bundle> Bundle::Create(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.empty() || !IsDirectory(directory + "/Contents")) return std::nullopt;
  return Bundle(std::move(directory));
}

Plist Bundle::CopyInfoDictionary() const {
  std::optional<Plist> info = Plist::ReadFile(path_ + "/Contents/Info.plist");
  if (!info || !info->Root().IsDictionary()) return Plist::Dictionary();
  return std::move(*info);
}

std::optional<std::string> Bundle::ResourcePath(std::string_view name,
                                                std::string_view extension) const {
  // The extension is checked only when it is non-empty, since FileName then adds neither it nor
  // the dot.
  if (!IsPlainName(name) || (!extension.empty() && !IsPlainName(extension))) return std::nullopt;
  std::string file = FileName(name, extension);
  std::string path = Resources() + "/" + file;
  // Resources/ itself wins over every localization folder here, while TablePath tries the
  // localization folders first and Resources/ last.
  if (IsFile(path)) return path;
  for (const std::string& language : LocalizationFolderNames()) {
    path = Resources() + "/" + language + ".lproj/" + file;
    if (IsFile(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> Bundle::TablePath(std::string_view tableName) const {
  if (!IsPlainName(tableName)) return std::nullopt;
  std::string file = FileName(tableName, "strings");
  for (const std::string& language : LocalizationFolderNames()) {
    std::string path = Resources() + "/" + language + ".lproj/" + file;
    if (IsFile(path)) return path;
  }
  std::string path = Resources() + "/" + file;
  if (IsFile(path)) return path;
  return std::nullopt;
}

std::optional<StringsTable> Bundle::CopyStringsTable(std::string_view tableName) const {
  std::optional<std::string> path = TablePath(tableName);
  if (!path) return std::nullopt;
  return StringsTable::ReadFile(*path);
}

std::string Bundle::CopyLocalizedString(std::string_view key, std::string_view tableName) const {
  std::optional<StringsTable> table = CopyStringsTable(tableName);
  // Both a missing table and a missing key lead to the key itself being returned.
  std::optional<std::string_view> value = table ? table->Find(key) : std::nullopt;
  return std::string(value ? *value : key);
}

std::optional<std::string_view> MainBundleIdentifier() {
  // The weak symbol's address is null in a program that does not define it, so it is tested before
  // it is called.
  if (!tarsel_program_bundle_identifier) return std::nullopt;
  const char* identifier = tarsel_program_bundle_identifier();
  // An empty identifier counts as none.
  if (!identifier || !*identifier) return std::nullopt;
  return std::string_view(identifier);
}

}  // namespace platform
