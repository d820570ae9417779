// Whole-file operations: guarded reading, crash-safe replacement through a
// temporary file beside the target, and the removal of the temporary files
// that an interrupted run left behind. Functions only; any thread, but each
// file has one writer at a time, arranged by its owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tidecaster::files {

// Random digits in a temporary name: up to ten.
inline constexpr std::size_t kMaxTemporaryDigits = 10;

// Throws IoError what + " " + path + ": " + the text of the error number.
[[noreturn]] void failWithErrno(const std::string& what, const std::filesystem::path& path, int error);

// Whether anything is at path, symbolic links followed. A name that is there
// but cannot be followed (a dangling or looping link: "Cannot follow the
// symbolic link " + path + ": " + reason) or examined ("Cannot examine ...")
// is not a missing file: throws IoError.
bool exists(const std::filesystem::path& path);

// The whole file, opened without blocking. Anything but a regular file ("Not a
// regular file: " + path) and a file above maxBytes ("File is too large (" +
// size + " bytes): " + path) are refused before they are read. Throws IoError.
std::string readRegular(const std::filesystem::path& path, std::int64_t maxBytes);
// The same for name in the open directory directoryFd; path names it in messages.
std::string readRegularAt(int directoryFd, const std::string& name, const std::filesystem::path& path,
                          std::int64_t maxBytes);
// The same for a file that the caller opened (and has not read from).
std::string readOpenFile(int fd, const std::filesystem::path& path, std::int64_t maxBytes);

// Whether a directory is at path, symbolic links followed: false when nothing
// is there. A name that cannot be followed fails as exists() does, and
// anything else there fails "Not a directory: " + path. Throws IoError.
bool isDirectory(const std::filesystem::path& path);

// Where a write of path goes: the absolute path itself or, when a symbolic
// link is there, the name it leads to, links followed to the last one (whose
// target may be missing: the write creates it there). Throws IoError for a
// chain of links that does not end.
std::filesystem::path writeTarget(const std::filesystem::path& path);

// Replaces path with bytes so that it is, at every moment, absent, its old
// complete content or its new complete content: an exclusive 0600 temporary
// file "." + name + digits + ".tmp" in the target's directory, written, synced
// and renamed over the target. A symbolic link at path is written through
// when it leads to a regular file: the file it leads to (writeTarget) is
// replaced in its own directory, and the link stays. Nothing is ever written
// over a device, a pipe or a socket, at path or where it leads: that fails
// "Not a regular file: " + path (+ " -> " + where it leads), checked before
// the temporary file is made and again right before the rename. A link that
// leads nowhere fails as exists() does, and nothing is created where it
// leads. Creates path's missing directories (0700), but none where a link
// leads. Throws IoError, whose message names the target, never the temporary
// file; the temporary file never stays behind. Once the rename has succeeded
// the write is done: syncing the directory afterwards is best effort.
void replaceAtomically(const std::filesystem::path& path, std::string_view bytes);
// The same with the bytes given as pieces in order, written without joining
// them first (a large file assembled from kept parts).
void replaceAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces);

// Creates a new file (exclusively, 0600) named prefix + random digits + suffix
// in directory, holding bytes synced to disk, and returns its path. Throws
// IoError; nothing stays behind on a failure.
std::filesystem::path writeTemporary(const std::filesystem::path& directory, std::string_view prefix,
                                     std::string_view suffix, std::string_view bytes = {});

// Whether name is one that writeTemporary creates with prefix and suffix.
bool isTemporaryName(std::string_view name, std::string_view prefix, std::string_view suffix);
// Whether name is a temporary file of replaceAtomically for targetName.
bool isReplacementTemporary(std::string_view name, std::string_view targetName);

// Deletes, at start-up, the entries of directory whose names ours() accepts,
// and only when directory is a real directory (not a symbolic link to one);
// a missing directory holds nothing. Throws IoError when the directory cannot
// be listed or a name not deleted.
void removeLeftovers(const std::filesystem::path& directory, const std::function<bool(std::string_view)>& ours);

// Syncs the written file source to disk and renames it over target
// (replacing a file or a symbolic link there, never what the link leads to);
// syncing the directory then is best effort. A device, a pipe or a socket at
// target fails "Not a regular file: " + target, examined right before the
// rename, and stays. Throws IoError; removing source after a failure is left
// to the caller.
void commitReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether a device, a pipe or a socket is at path itself (a link is not
// followed): what no write replaces. False when nothing is there.
bool isSpecialFile(const std::filesystem::path& path);

// Renames source to target unless target exists. Throws IoError.
void moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves whatever is at path (a file, a directory, a link) out of the way, to
// path + suffix or, when that is taken, path + suffix + "-2", "-3", ... up to
// limits::kMaxSetAsideCopies names, and returns where it went. Nothing is
// ever replaced. Throws IoError.
std::filesystem::path setAside(const std::filesystem::path& path, std::string_view suffix);

// Creates a directory and its missing parents with permissions 0700.
void createDirectories(const std::filesystem::path& path);

}  // namespace tidecaster::files
