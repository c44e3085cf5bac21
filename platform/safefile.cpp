/*
 * Writes files through a temporary file that is renamed into place, and creates chains of folders
 * that refuse symbolic links. Both functions clear the write bit for others from the requested
 * mode with kNoWorldWrite, and both report failure as an errno value.
 */
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

constexpr mode_t kNoWorldWrite = ~static_cast<mode_t>(S_IWOTH);

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int WriteFileWhole(const std::string& path, std::string_view data, mode_t mode) {
  if (path.empty() || path.back() == '/') return EINVAL;
  // The temporary file sits in the target's folder, so rename stays within one file system.
  std::string temp = FolderOf(path) + "/.tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // mkostemp creates the file for its owner only, so the requested mode is set here.
  if (fchmod(fd, mode & kNoWorldWrite) != 0) error = errno;
  std::size_t done = 0;
  while (error == 0 && done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO, so the loop cannot spin.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  // rename replaces a link at the target; it never follows it.
  if (error == 0 && rename(name.data(), path.c_str()) != 0) error = errno;
  // After a successful rename the temporary name is gone; it is removed only on failure.
  if (error != 0) unlink(name.data());
  return error;
}

int MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return EINVAL;
  std::size_t at = path[0] == '/' ? 1 : 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string prefix = path.substr(0, slash);
    at = slash + 1;
    // Example: "/a//b/" gives the prefixes "/a", "/a/", "/a//b" and "/a//b/"; those ending in a
    // slash are skipped.
    if (prefix.empty() || prefix == "/" || prefix.back() == '/') continue;
    struct stat st {};
    if (lstat(prefix.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return ELOOP;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    if (errno != ENOENT) return errno;
    if (mkdir(prefix.c_str(), mode & kNoWorldWrite) != 0 && errno != EEXIST) return errno;
    // The mode exactly, whatever the process's umask.
    if (chmod(prefix.c_str(), mode & kNoWorldWrite) != 0) return errno;
  }
  return 0;
}

}  // namespace platform
