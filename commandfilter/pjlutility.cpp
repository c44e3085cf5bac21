#include "commandfilter/pjlutility.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/fdio.h"
#include "platform/output.h"
#include "statuslib/backchannel.h"
#include "statuslib/events.h"
#include "statuslib/status.h"

namespace commandfilter {

namespace {

// Waits between the pieces of an answer that arrives in parts.
constexpr double kPieceWait = 0.01;

bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of `optionName` (which ends with the opening quotation mark):
// the text up to the next quotation mark; none when the option is missing,
// its value is empty or the closing mark is missing.
std::optional<std::string> OptionValue(const char* options, const char* optionName) {
  if (!options) return std::nullopt;
  const char* start = std::strstr(options, optionName);
  if (!start) return std::nullopt;
  start += std::strlen(optionName);
  const char* end = std::strchr(start, '"');
  if (!end || end == start) return std::nullopt;
  return std::string(start, end);
}

// What one read of the back channel brought.
struct Piece {
  std::size_t count = 0;  // bytes read
  bool ended = false;     // end of file, a read error or no channel at all
};

// Reads at most `length` bytes of what the printer sent, waiting at most
// `timeout` seconds (in slices, so a cancel ends the wait). Unlike a plain
// wait for data, this tells the end of the channel from silence.
Piece ReadPiece(char* data, std::size_t length, double timeout) {
  Piece piece;
  const int fd = BackChannelDescriptor();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    piece.ended = true;
    return piece;
  }
  if (length == 0) return piece;
  const double deadline = platform::MonotonicSeconds() + std::max(timeout, 0.0);
  for (;;) {
    const double left = deadline - platform::MonotonicSeconds();
    const int slice =
        left <= 0 ? 0 : std::min(platform::kWaitSliceMs, static_cast<int>(std::ceil(left * 1000)));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, slice);
    if (ready < 0) {
      if (errno == EINTR) continue;
      piece.ended = true;
      return piece;
    }
    if (ready == 0) {
      if (slice == 0 || CancelPending()) return piece;
      continue;
    }
    if (p.revents & POLLNVAL) {
      piece.ended = true;
      return piece;
    }
    const ssize_t n = ::read(fd, data, length);
    if (n > 0) {
      piece.count = static_cast<std::size_t>(n);
      return piece;
    }
    if (n == 0) {
      piece.ended = true;
      return piece;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (slice == 0) return piece;
      continue;
    }
    piece.ended = true;
    return piece;
  }
}

// The folder that holds `path` (an accepted path): "/" for a top-level name,
// none when the path names no file (ends with a slash).
std::optional<std::string> ContainingFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

// Opens the target for writing without following a symbolic link and
// without blocking (a FIFO would otherwise wait for a reader), then makes
// sure it is a regular file of this process's user before it is truncated.
// The descriptor, or -1.
int OpenOwnRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Refuses at once a target that exists and could not be written: a
// symbolic link, something other than a regular file, another user's file.
bool TargetRefused(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) || st.st_uid != ::geteuid();
}

}  // namespace

int runPJLUtilityCommand(const char* name, const char* options) {
  if (!name || !options || gGetStatusMode != 2) return 0;
  int sent = 0;
  if (StartsWithNoCase(name, "PJLBidirectional")) {
    deleteTrashData();
    sent = runPJLWriteCommand(options);
    if (sent == 0) runPJLReadCommand(options);
  } else if (StartsWithNoCase(name, "PJLWrite")) {
    sent = runPJLWriteCommand(options);
  } else if (StartsWithNoCase(name, "PJLRead")) {
    runPJLReadCommand(options);
  }
  return sent == 2 ? 1 : 0;
}

int runPJLWriteCommand(const char* options) {
  const std::optional<std::string> command = copyPJLCommand(options);
  if (!command) return 1;
  // Written as bytes: the command text is never used as a format.
  sendPJLCommand(command->c_str());
  return prn::Failed() ? 2 : 0;
}

void deleteTrashData() {
  const double deadline = platform::MonotonicSeconds() + kTrashDrainSeconds;
  char trash[kAnswerBufferSize];
  for (;;) {
    const double left = deadline - platform::MonotonicSeconds();
    if (left <= 0) return;
    const Piece piece = ReadPiece(trash, sizeof trash, std::min(0.1, left));
    if (piece.ended || piece.count == 0) return;
  }
}

int runPJLReadCommand(const char* options) {
  const double timeout = getTimeout(options);
  const std::optional<std::string> path = copyOutputPath(options);
  const std::optional<std::string> search = copySerchCommand(options);
  if (timeout < 0 || !path || !IsAcceptedOutputPath(*path)) return 1;
  if (TargetRefused(*path)) return 4;

  const double deadline = platform::MonotonicSeconds() + timeout;
  char buffer[kAnswerBufferSize];
  const std::size_t room = sizeof buffer - 1;
  for (;;) {
    // One read: the first piece waits for what time is left, the pieces
    // that follow it only briefly. Each read replaces the one before.
    std::size_t stored = 0;
    bool ended = false;
    Piece piece = ReadPiece(buffer, room, deadline - platform::MonotonicSeconds());
    ended = piece.ended;
    stored = piece.count;
    while (piece.count > 0 && !ended && stored < room) {
      piece = ReadPiece(buffer + stored, room - stored, kPieceWait);
      ended = piece.ended;
      stored += piece.count;
    }
    if ((stored == 0 && ended) || CancelPending()) return 1;

    std::size_t found = 0;
    if (search) {
      const std::string_view data(buffer, stored);
      found = data.find(*search);
      if (found == std::string_view::npos) {
        if (ended || platform::MonotonicSeconds() >= deadline) return 1;
        continue;
      }
    }
    // The answer ends with a form feed: read on until it has come, while
    // time and room are left, and store the answer without it.
    std::size_t formFeed;
    for (;;) {
      const std::string_view data(buffer, stored);
      formFeed = data.find('\f', found);
      if (formFeed != std::string_view::npos || ended || stored >= room) break;
      const double left = deadline - platform::MonotonicSeconds();
      if (left <= 0) break;
      piece = ReadPiece(buffer + stored, room - stored, left);
      ended = piece.ended;
      stored += piece.count;
      if (CancelPending()) return 1;
    }
    const std::size_t length = formFeed == std::string_view::npos ? stored : formFeed;
    return makeFolderAndFile(buffer, length, path->c_str());
  }
}

double getTimeout(const char* options) {
  const std::optional<std::string> value = OptionValue(options, "-TimeOut=\"");
  if (!value) return -1;
  const double seconds = std::atof(value->c_str());
  if (!std::isfinite(seconds) || seconds < 0) return -1;
  return std::min(seconds, kMaxPJLTimeout);
}

std::optional<std::string> copyPJLCommand(const char* options) {
  return OptionValue(options, "-PJLCommand=\"");
}

std::optional<std::string> copyOutputPath(const char* options) {
  return OptionValue(options, "-OutputPath=\"");
}

std::optional<std::string> copySerchCommand(const char* options) {
  std::optional<std::string> command = copyPJLCommand(options);
  if (!command) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kNotices[] = {
      {"@PJL SET NOTIFYQXMAINTENANCE=ON", "@PJL INFO QXMAINTENANCE"},
      {"@PJL USTATUS DEVICE=ON", "@PJL USTATUS DEVICE"},
      {"@PJL USTATUS DEVICE2=ON", "@PJL USTATUS DEVICE2"},
      {"@PJL SET NOTIFYQXDEVSTATUS=ON", "@PJL INFO QXDEVSTATUS"},
  };
  for (const auto& [sent, notice] : kNotices) {
    if (*command == sent) return std::string(notice);
  }
  return command;
}

bool IsAcceptedOutputPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part == ".." || part == ".") return false;
    start = end + 1;
  }
  return true;
}

int makeFolderAndFile(const char* data, std::size_t length, const char* path) {
  if (!path || !IsAcceptedOutputPath(path)) return 1;
  const std::optional<std::string> folder = ContainingFolder(path);
  if (!folder) return 2;
  if (createCachesDirectory(folder->c_str()) != 0) return 3;
  const int fd = OpenOwnRegularFile(path);
  if (fd < 0) return 4;
  if (length > 0 && (!data || !platform::WriteAll(fd, data, length))) {
    ::close(fd);
    return 5;
  }
  const bool modeSet = ::fchmod(fd, 0644) == 0;
  if (::close(fd) != 0) return 5;
  return modeSet ? 0 : 6;
}

int createCachesDirectory(const char* path) {
  if (!path || !*path) return 1;
  struct stat st {};
  if (::stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : 1;
  const std::string self(path);
  const std::size_t slash = self.find_last_of('/', self.size() > 1 ? self.size() - 2 : 0);
  if (slash == std::string::npos) return 1;
  const std::string parent = slash == 0 ? std::string("/") : self.substr(0, slash);
  if (::stat(parent.c_str(), &st) != 0 && createCachesDirectory(parent.c_str()) != 0) return 1;
  if (::mkdir(path, 0755) != 0) {
    if (errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return 1;
  }
  changePermissions(path);
  return 0;
}

int changePermissions(const char* path) {
  if (!path) return 1;
  struct stat st {};
  if (::stat(path, &st) != 0) return 1;
  // Only the owner (or the superuser) may change a mode.
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) return 1;
  return ::chmod(path, S_ISDIR(st.st_mode) ? 0755 : 0644);
}

}  // namespace commandfilter
