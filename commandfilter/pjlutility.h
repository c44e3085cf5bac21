// The PJL utility commands of the command filter: a client's command line
// "PJLWrite", "PJLRead" or "PJLBidirectional" sends a raw PJL command to the
// printer and/or stores the printer's answer in a file the client names.
// They run only while the status mode is 2 (PJL through the back channel).
//
// Options in the option text, each a name and a value in double quotation
// marks: -PJLCommand="..." (the line to send, without framing or line end),
// -TimeOut="..." (seconds to wait for the answer) and -OutputPath="..." (the
// absolute path of the file that receives the answer). A missing option, an
// empty value or a value without its closing quotation mark counts as absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace commandfilter {

// The largest wait for an answer a client may ask for, in seconds.
inline constexpr double kMaxPJLTimeout = 600.0;
// How long stale answers are discarded before a bidirectional command at
// most, even while the printer keeps sending.
inline constexpr double kTrashDrainSeconds = 2.0;
// Room for one answer (one byte of the 2048-byte buffer stays for the end).
inline constexpr int kAnswerBufferSize = 2048;

// Runs the command line `name` (compared by prefix, without regard to case)
// with its option text. Nothing happens when either is null, outside status
// mode 2 or for another name beginning with "PJL". Returns 1 when printer
// data could not be written (the job has failed), else 0; the commands'
// other results are not reported.
int runPJLUtilityCommand(const char* name, const char* options);

// Sends the -PJLCommand value framed by the Universal Exit Language: 0 when
// sent, 1 when there is no command, 2 when the printer data could not be
// written.
int runPJLWriteCommand(const char* options);

// Waits for the printer's answer and stores it at -OutputPath: 0 when
// stored; 1 when the timeout or path is absent, the path is not absolute or
// holds a ".." component, no answer came in time, or the back channel ended;
// else the error code of makeFolderAndFile (4 for a target that is not a
// regular file of this process's user).
int runPJLReadCommand(const char* options);

// Discards what is waiting in the back channel: reads until a wait of 0.1 s
// brings nothing, the channel ends, or kTrashDrainSeconds have passed.
void deleteTrashData();

// The -TimeOut value in seconds: -1 when absent or not a finite number from
// 0 up; values above kMaxPJLTimeout are cut to it.
double getTimeout(const char* options);
std::optional<std::string> copyPJLCommand(const char* options);
std::optional<std::string> copyOutputPath(const char* options);
// The text that identifies the answer to the -PJLCommand: the notice that
// follows for the commands that switch notices on, else the command itself
// (which the printer echoes); none without a command.
std::optional<std::string> copySerchCommand(const char* options);

// True for an absolute path without "." or ".." components.
bool IsAcceptedOutputPath(const std::string& path);

// Stores exactly `length` bytes of `data` at `path`, creating missing
// folders (0755). The file is opened without following a symbolic link and
// without blocking; only a regular file of this process's user is truncated
// and written, and it ends with mode 0644. Returns 0, or: 1 a path that is
// not accepted, 2 no containing folder, 3 the folder cannot be made, 4 the
// target cannot be opened or is not such a file, 5 a write failed, 6 the
// mode could not be set.
int makeFolderAndFile(const char* data, std::size_t length, const char* path);

// Makes sure the folder `path` exists, creating missing folders from the top
// down with mode 0755: 0 when it is a folder afterwards, else 1.
int createCachesDirectory(const char* path);

// Sets the mode of a file (0644) or folder (0755) this process owns: 1 when
// nothing was done, else the result of chmod. Never sets a world-write bit.
int changePermissions(const char* path);

}  // namespace commandfilter
