/*
 * Finds the calibration's two LUT folders from the PPD's icon path and carries out the file work
 * on them, not following links where the path itself is concerned. Both folder paths start from
 * the vendor name that VendorOfPpd takes from the PPD. The cache path is handed out only after
 * each of its three levels passes UsableCacheFolder. Removal works on directory descriptors:
 * removeRecursively opens the parent, then RemoveAt and EmptyFolder recurse through openat with
 * O_NOFOLLOW, at most kMaxDepth levels deep. CreateFolder makes missing parents by recursion and
 * resets the mode of each folder it made through changePermissions.
 */
#include "calibration/calibfolders.h"

#include <cups/ppd.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/ppdfile.h"

namespace calibration {

namespace {

// The vendor folder name from the PPD's "APPrinterIconPath".
int VendorOfPpd(const char* ppdPath, std::string* vendor) {
  // Every failure gives 1: no path, a PPD that cannot be opened, or no attribute or value.
  if (ppdPath == nullptr || vendor == nullptr) return 1;
  platform::PpdFile ppd = platform::OpenPpd(ppdPath);
  if (!ppd) return 1;
  ppd_attr_t* attr = ppdFindAttr(ppd.get(), "APPrinterIconPath", nullptr);
  if (attr == nullptr || attr->value == nullptr) return 1;
  return getVendorDirNameFromIconPath(attr->value, vendor);
}

// A cache folder that exists must be a folder of our own: a link or another
// user's folder could lead the writes and removals elsewhere.
bool UsableCacheFolder(const std::string& folder) {
  struct stat st {};
  // A missing folder is usable because it is made later, while any other lstat failure refuses it.
  // Since lstat does not follow links, a link at this place fails S_ISDIR.
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Bounds the recursion of both removal and creation, so a very deep tree or path fails with 1
// instead of recursing without end.
constexpr int kMaxDepth = 32;

int RemoveAt(int parentFd, const char* name, int depth);

// Removes everything in the folder open on `fd`, which it takes over.
int EmptyFolder(int fd, int depth) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 1;
  }
  // The names are gathered first and removed afterwards, so the folder is not changed while
  // readdir walks it.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  int result = 0;
  for (const std::string& name : names) {
    // A failure marks the result, but the remaining entries are still tried.
    if (RemoveAt(dirfd(dir), name.c_str(), depth) != 0) result = 1;
  }
  // closedir also closes fd, which fdopendir took over.
  closedir(dir);
  return result;
}

// Removes one entry of the folder open on `parentFd`; a folder is entered
// through its own descriptor, never through a link.
int RemoveAt(int parentFd, const char* name, int depth) {
  struct stat st {};
  // An entry that is already gone counts as removed.
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : 1;
  if (!S_ISDIR(st.st_mode)) {
    return unlinkat(parentFd, name, 0) == 0 || errno == ENOENT ? 0 : 1;
  }
  // An empty folder goes at once. A non-empty one fails here, is emptied, and is then removed
  // again.
  if (unlinkat(parentFd, name, AT_REMOVEDIR) == 0) return 0;
  if (depth >= kMaxDepth) return 1;
  // O_NOFOLLOW with O_DIRECTORY: if the entry became a link after fstatat, the open fails instead
  // of entering the link's target.
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 1;
  if (EmptyFolder(fd, depth + 1) != 0) return 1;
  return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : 1;
}

int CreateFolder(const std::string& folder, int depth) {
  struct stat st {};
  // The folder itself must not be a link; the folders above it may be (the
  // system root can lie behind one).
  if ((depth == 0 ? lstat(folder.c_str(), &st) : stat(folder.c_str(), &st)) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : 1;
  }
  if (mkdir(folder.c_str(), 0755) != 0) {
    // The folder appeared in between, so what now stands there is checked again.
    if (errno == EEXIST) return CreateFolder(folder, depth);
    // Only a missing parent (ENOENT) is a reason to recurse.
    if (errno != ENOENT || depth >= kMaxDepth) return 1;
    std::size_t slash = folder.find_last_of('/');
    // There is no parent to make: a relative name without a slash, or a folder directly below the
    // root.
    if (slash == std::string::npos || slash == 0) return 1;
    if (CreateFolder(folder.substr(0, slash), depth + 1) != 0) return 1;
    if (mkdir(folder.c_str(), 0755) != 0) return 1;
  }
  // The 0755 given to mkdir is reduced by the umask, and this resets it. Only folders made here
  // reach this line, because an existing one returns earlier.
  changePermissions(folder.c_str());
  return 0;
}

}  // namespace

bool IsFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int getVendorDirNameFromIconPath(const char* iconPath, std::string* out) {
  if (iconPath == nullptr || out == nullptr) return 1;
  constexpr std::string_view kPrinters = "/Library/Printers/";
  constexpr std::string_view kIcons = "/Icons/";
  const std::string_view path(iconPath);
  const std::size_t start = path.find(kPrinters);
  const std::size_t end = path.find(kIcons);
  if (start == std::string_view::npos || end == std::string_view::npos) return 1;
  // Refuses an "/Icons/" that starts before the end of the prefix. Example:
  // "/Library/Printers/V/Icons/p.icns" gives start 0, a prefix of 18 characters and end 19, so the
  // name is the one character "V".
  if (end < start + kPrinters.size()) return 1;
  const std::string_view name =
      path.substr(start + kPrinters.size(), end - start - kPrinters.size());
  if (name.size() >= 256 || !IsFolderName(name)) return 1;
  out->assign(name);
  return 0;
}

int getPrintersLUTDirPath(const char* ppdPath, std::string* out) {
  std::string vendor;
  if (out == nullptr || VendorOfPpd(ppdPath, &vendor) != 0) return 1;
  // kCalibPathMax bounds the whole rooted path, not just the vendor part.
  std::string folder = platform::RootedPath("/Library/Printers/" + vendor + "/LUT");
  if (folder.size() > kCalibPathMax) return 1;
  *out = std::move(folder);
  return 0;
}

int getCachesLUTDirPath(const char* ppdPath, const char* queueName, std::string* out) {
  // The queue name becomes a single path component, so a name that contains '/' or is "." or ".."
  // is refused before any path is built.
  if (out == nullptr || queueName == nullptr || !IsFolderName(queueName)) return 1;
  std::string vendor;
  if (VendorOfPpd(ppdPath, &vendor) != 0) return 1;
  const std::string vendorFolder = platform::RootedPath("/Library/Caches/" + vendor);
  const std::string queueFolder = vendorFolder + "/" + queueName;
  std::string folder = queueFolder + "/LUT";
  if (folder.size() > kCalibPathMax) return 1;
  // Checked from the outermost level inward. A link or a foreign owner at any level refuses the
  // whole path, while levels that do not exist yet pass.
  for (const std::string& f : {vendorFolder, queueFolder, folder}) {
    if (!UsableCacheFolder(f)) return 1;
  }
  *out = std::move(folder);
  return 0;
}

int createDirectory(const char* folder) {
  if (folder == nullptr || *folder == '\0') return 1;
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return CreateFolder(path, 0);
}

void changePermissions(const char* path) {
  if (path == nullptr) return;
  // Opened with O_NOFOLLOW and changed through the descriptor, so a link at the path fails the
  // open, and the mode that is checked belongs to the object that is changed. O_NONBLOCK keeps an
  // open of a FIFO from waiting.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
    if (S_ISDIR(st.st_mode)) {
      fchmod(fd, 0755);
    } else if (S_ISREG(st.st_mode)) {
      fchmod(fd, 0644);
    }
  }
  close(fd);
}

int removeRecursively(const char* path) {
  if (path == nullptr || *path == '\0') return 1;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Example: "/a/b/" becomes "/a/b", with parent "/a" and name "b". A plain "b" has parent ".",
  // and "/b" has parent "/".
  const std::size_t slash = p.find_last_of('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Refuses "/" itself (empty name), ".", and "..".
  if (!IsFolderName(name)) return 1;
  int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A missing parent means the path is missing too, which counts as success. The parent may be a
  // link, but the named entry is never followed.
  if (parentFd < 0) return errno == ENOENT ? 0 : 1;
  const int result = RemoveAt(parentFd, name.c_str(), 0);
  close(parentFd);
  return result;
}

}  // namespace calibration
