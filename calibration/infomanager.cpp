/*
 * Holds one process-wide calibration plist state: a path, the tree read from that path, and any
 * data set since. InitWithPath clears the state, stores the path and reads the file. ReadFromFile
 * loads the tree through copyPropertyFromURL and keeps it only if it has a "data" entry. Data
 * returns the set data first and the file's "data" second. WriteToFile writes the file's root back
 * with "data" replaced, and PlistEqual compares two trees deeply.
 */
#include "calibration/infomanager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/safefile.h"

namespace calibration {

namespace {

// A path of 1024 characters or more is refused by InitWithPath.
constexpr std::size_t kMaxPathLength = 1023;
// A calibration plist is a few kilobytes; a larger file is refused.
constexpr std::size_t kMaxPlistBytes = 1024 * 1024;

struct InfoManager {
  std::string path;
  std::optional<platform::Plist> file;  // the plist as read; its "data" is the data
  std::optional<platform::Plist> data;  // data set since, which takes the place of the file's
};

InfoManager& Manager() {
  static InfoManager manager;
  return manager;
}

std::size_t EntryCount(platform::PlistNode dictionary) {
  std::size_t count = 0;
  dictionary.ForEach([&](std::string_view, platform::PlistNode) { ++count; });
  return count;
}

}  // namespace

int copyPropertyFromURL(std::optional<platform::Plist>* out, const char* file) {
  if (out == nullptr || file == nullptr) return 1;
  out->reset();
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking
  // here; the S_ISREG check below then refuses the FIFO.
  int fd = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string bytes;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  char buffer[16384];
  while (error == 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // An interrupted read is retried rather than taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The limit is checked after each append, so a 1048577-byte file ends with EFBIG.
    if (bytes.size() > kMaxPlistBytes) error = EFBIG;
  }
  close(fd);
  if (error != 0) return error;
  *out = platform::Plist::Parse(bytes);
  return out->has_value() ? 0 : 1;
}

bool PlistEqual(platform::PlistNode a, platform::PlistNode b) {
  // Two empty nodes are equal; an empty node never equals a filled one.
  if (!a || !b) return !a && !b;
  if (a.IsDictionary() || b.IsDictionary()) {
    if (!a.IsDictionary() || !b.IsDictionary() || EntryCount(a) != EntryCount(b)) return false;
    bool equal = true;
    a.ForEach([&](std::string_view key, platform::PlistNode value) {
      // With equal entry counts, a key of a that is missing from b gives an empty node there,
      // which makes the comparison false; after the first mismatch the rest is skipped.
      if (equal) equal = PlistEqual(value, b.Get(key));
    });
    return equal;
  }
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray() || a.Count() != b.Count()) return false;
    for (std::size_t i = 0; i < a.Count(); ++i) {
      if (!PlistEqual(a.At(i), b.At(i))) return false;
    }
    return true;
  }
  if (a.IsString() || b.IsString()) return a.String() && b.String() && *a.String() == *b.String();
  if (auto da = a.Data()) {
    auto db = b.Data();
    return db && std::equal(da->begin(), da->end(), db->begin(), db->end());
  }
  // This compares optionals, so it is true only when b holds the same integer.
  if (auto ia = a.Integer()) return b.Integer() == ia;
  // Other kinds do not occur in a calibration plist: never taken as equal.
  return false;
}

int QXCalibrationInfoManagerInitWithPath(const char* path) {
  QXCalibrationInfoManagerDeallocate();
  if (path == nullptr || std::char_traits<char>::length(path) > kMaxPathLength) return 1;
  Manager().path = path;
  return QXCalibrationInfoManagerReadFromFile();
}

int QXCalibrationInfoManagerReadFromFile() {
  InfoManager& m = Manager();
  m.file.reset();
  if (m.path.empty()) return 1;
  // No file, or a symbolic link at the path, is success with no data.
  if (!QXCalibrationInfoManagerFileExist()) return 0;
  std::optional<platform::Plist> file;
  if (copyPropertyFromURL(&file, m.path.c_str()) != 0) return 1;
  // Without "data" the tree is dropped, and m.file stays reset.
  if (!file->Root().Get("data")) return 1;
  m.file = std::move(file);
  return 0;
}

int QXCalibrationInfoManagerWriteToFile() {
  InfoManager& m = Manager();
  if (m.path.empty()) return 1;
  platform::PlistNode data = QXCalibrationInfoManagerData();
  if (!data) return 1;
  std::optional<platform::Plist> root;
  if (!m.data) {
    // The data as read: the file's tree, which holds it, written again.
    root = m.file->Copy();
  } else {
    if (QXCalibrationInfoManagerFileExist()) {
      // The file is read again so that its other entries are kept.
      if (int error = copyPropertyFromURL(&root, m.path.c_str()); error != 0) return error;
    } else {
      root = platform::Plist::Dictionary();
    }
    if (!root->Set("data", m.data->Copy())) return 1;
  }
  if (int error = platform::WriteFileWhole(m.path, root->ToXml(), 0644); error != 0) return error;
  // The write counts only if a non-link file is there afterwards.
  return QXCalibrationInfoManagerFileExist() ? 0 : 1;
}

bool QXCalibrationInfoManagerFileExist() {
  const InfoManager& m = Manager();
  struct stat st {};
  // lstat is used so that a symbolic link counts as no file.
  return !m.path.empty() && lstat(m.path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

platform::PlistNode QXCalibrationInfoManagerData() {
  const InfoManager& m = Manager();
  if (m.data) return m.data->Root();
  if (m.file) return m.file->Root().Get("data");
  return platform::PlistNode();
}

void QXCalibrationInfoManagerSetData(platform::Plist data) {
  Manager().data = std::move(data);
}

void QXCalibrationInfoManagerDeallocate() {
  InfoManager& m = Manager();
  m.data.reset();
  m.file.reset();
  m.path.clear();
}

bool QXCalibrationInfoManagerAutoCalibrationEnabled(const char* path) {
  struct stat st {};
  // stat follows symbolic links, unlike FileExist.
  return path != nullptr && stat(path, &st) == 0;
}

}  // namespace calibration
