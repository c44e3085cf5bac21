// Files written whole or not at all. A file is written into a new temporary
// file in the same folder and renamed over the target only once every byte
// is written and the file closed, so a reader sees the old file or the new
// one, never half of one; a symbolic link planted at the target is replaced,
// not written through.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// Writes `data` to `path` with exactly `mode` (never world-writable: the
// write bit for others is cleared). Returns 0, or the errno of the step that
// failed; on failure the target is left as it was and no temporary file
// stays behind.
int WriteFileWhole(const std::string& path, std::string_view data, mode_t mode = 0644);

// Creates the folders of `path` that are missing, each with exactly `mode`
// (never world-writable). An existing component must be a folder, not a
// symbolic link. Returns 0 or an errno (ENOTDIR for a component that is not
// a folder, ELOOP for a symbolic link).
int MakeFolders(const std::string& path, mode_t mode = 0755);

}  // namespace platform
