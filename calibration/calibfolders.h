// The calibration's folders: the printers LUT folder with the source dither
// matrices and the enabling marker, the queue cache LUT folder with the
// calibration plist and the dither caches, and the file operations on them.
#pragma once

#include <string>
#include <string_view>

namespace calibration {

// The longest path the calibration works with.
inline constexpr std::size_t kCalibPathMax = 1023;

// True for a name that can be one path component: not empty, no '/', not
// "." or "..".
bool IsFolderName(std::string_view name);

// The vendor folder name: the text between the first "/Library/Printers/"
// and the "/Icons/" after it, shorter than 256 characters and a usable
// folder name. 0 and `out` filled, or 1.
int getVendorDirNameFromIconPath(const char* iconPath, std::string* out);
// "/Library/Printers/<vendor>/LUT" below the system root, the vendor from
// the PPD's "APPrinterIconPath". 0 and `out` filled, or 1.
int getPrintersLUTDirPath(const char* ppdPath, std::string* out);
// "/Library/Caches/<vendor>/<queue>/LUT" below the system root. Refused (1)
// for a queue name that is not a usable folder name, and when the vendor's
// or the queue's cache folder exists as a symbolic link or belongs to
// another user.
int getCachesLUTDirPath(const char* ppdPath, const char* queueName, std::string* out);

// 0 when the folder exists at the end (made with its missing parents, 0755),
// else 1. A symbolic link at the folder's own place is refused.
int createDirectory(const char* folder);
// A file or folder of the user running the filter gets a mode without write
// for others: 0755 for a folder, 0644 for a file. Links and others' files are
// left alone.
void changePermissions(const char* path);
// Removes the path and, for a folder, everything in it, never following a
// symbolic link: a link is removed, not its target. 0 success (also for a
// missing path).
int removeRecursively(const char* path);

}  // namespace calibration
