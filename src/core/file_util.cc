#include "core/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/file_descriptor.h"
#include "core/limits.h"
#include "core/random.h"

namespace tidecaster::files {

void failWithErrno(const std::string& what, const std::filesystem::path& path, int error) {
  throw IoError(what + " " + path.string() + ": " + std::strerror(error));
}

namespace {

// Writeback of a large file starts while the rest is still being written, so
// that the sync at the end waits for less; it changes nothing about what the
// sync guarantees.
struct Writeback {
  std::uint64_t started = 0;  // bytes handed to writeback
  std::uint64_t written = 0;
};

void startWriteback(int fd, std::uint64_t bytes, Writeback& writeback) {
  constexpr std::uint64_t kChunk = 8 << 20;
  writeback.written += bytes;
  if (writeback.written - writeback.started < kChunk) return;
  ::sync_file_range(fd, static_cast<off64_t>(writeback.started), static_cast<off64_t>(writeback.written - writeback.started),
                    SYNC_FILE_RANGE_WRITE);
  writeback.started = writeback.written;
}

// Up to IOV_MAX pieces per call; a short write resumes inside the piece it
// stopped in.
void writeFully(int fd, std::span<const std::string_view> pieces, const std::filesystem::path& path) {
  Writeback pending;
  std::vector<iovec> vector;
  vector.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;
  std::size_t offset = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    vector.clear();
    for (std::size_t i = next; i < pieces.size() && vector.size() < IOV_MAX; ++i) {
      std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
      vector.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    ssize_t written = ::writev(fd, vector.data(), static_cast<int>(vector.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      failWithErrno("Cannot write", path, errno);
    }
    startWriteback(fd, static_cast<std::uint64_t>(written), pending);
    auto left = static_cast<std::size_t>(written);
    while (next < pieces.size() && left >= pieces[next].size() - offset) {
      left -= pieces[next].size() - offset;
      offset = 0;
      ++next;
    }
    offset += left;
  }
}

void writeFully(int fd, std::string_view bytes, const std::filesystem::path& path) {
  writeFully(fd, std::span<const std::string_view>(&bytes, 1), path);
}

// Once a rename is done the new content is in place; a directory that cannot
// be opened or synced (mode 0300, a file system without the call) changes
// nothing about that, so a failure here is not reported.
void syncDirectoryIfPossible(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

constexpr std::uint64_t kTemporaryNumbers = [] {
  std::uint64_t count = 1;
  for (std::size_t i = 0; i < kMaxTemporaryDigits; ++i) count *= 10;
  return count;
}();

std::string temporaryDigits() { return std::to_string(random::number() % kTemporaryNumbers); }

// Opens directory for creating, examining and renaming names in it. O_PATH
// asks for no permission on the directory itself, as a path would not.
FileDescriptor openDirectory(const std::filesystem::path& directory, const std::string& failure) {
  FileDescriptor fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) failWithErrno(failure, directory, errno);
  return fd;
}

// Opens a new file prefix + random digits + suffix in the open directory,
// exclusively and 0600; sets name to its name there. The message names the
// directory, not the random name, so that a lasting failure reads the same
// every time.
FileDescriptor openTemporary(int directoryFd, const std::filesystem::path& directory, std::string_view prefix,
                             std::string_view suffix, std::string& name) {
  for (int attempt = 0;; ++attempt) {
    name = std::string(prefix) + temporaryDigits() + std::string(suffix);
    FileDescriptor fd(::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return fd;
    if (errno != EEXIST || attempt > 16) failWithErrno("Cannot create a temporary file in", directory, errno);
  }
}

// A device, a pipe or a socket: what a write must never replace. (A rename
// replaces a link itself, never what it leads to, and fails on a directory.)
bool isSpecial(const struct stat& info) {
  return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

IoError notRegular(const std::filesystem::path& given, const std::filesystem::path& target) {
  return IoError("Not a regular file: " + given.string() + (given == target ? "" : " -> " + target.string()));
}

// Throws notRegular when target, the name given leads to in the open
// directory, holds a special file.
void refuseSpecial(int directoryFd, const std::filesystem::path& given, const std::filesystem::path& target) {
  struct stat info {};
  if (::fstatat(directoryFd, target.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    failWithErrno("Cannot examine", target, errno);
  }
  if (isSpecial(info)) throw notRegular(given, target);
}

// Renames source (relative to sourceFd) over target in the open directory.
// What target holds is examined right before, in the same directory, so that
// only a change of that one name between two system calls can slip through;
// the rename then replaces that name alone and follows no link.
void renameOver(int sourceFd, const char* source, int directoryFd, const std::filesystem::path& given,
                const std::filesystem::path& target) {
  refuseSpecial(directoryFd, given, target);
  if (::renameat(sourceFd, source, directoryFd, target.filename().c_str()) != 0) {
    failWithErrno("Cannot replace", target, errno);
  }
}

// The text of the symbolic link at path.
std::filesystem::path linkText(const std::filesystem::path& path) {
  std::string text(PATH_MAX, '\0');
  ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
  if (length < 0) failWithErrno("Cannot follow the symbolic link", path, errno);
  if (static_cast<std::size_t>(length) == text.size()) failWithErrno("Cannot follow the symbolic link", path, ENAMETOOLONG);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::string readOpenFile(int fd, const std::filesystem::path& path, std::int64_t maxBytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) failWithErrno("Cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw IoError("Not a regular file: " + path.string());
  auto tooLarge = [&](std::int64_t size) {
    return IoError("File is too large (" + std::to_string(size) + " bytes): " + path.string());
  };
  if (info.st_size > maxBytes) throw tooLarge(info.st_size);
  // One byte more than the size notices a file that grew meanwhile.
  const auto cap = static_cast<std::size_t>(maxBytes) + 1;
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() >= cap) throw tooLarge(static_cast<std::int64_t>(bytes.size()));
      bytes.resize(std::min(bytes.size() * 2, cap));
    }
    ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failWithErrno("Cannot read", path, errno);
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    if (::lstat(path.c_str(), &info) != 0) return false;
    failWithErrno("Cannot follow the symbolic link", path, error);
  }
  if (error == ELOOP) failWithErrno("Cannot follow the symbolic link", path, error);
  failWithErrno("Cannot examine", path, error);
}

std::string readRegular(const std::filesystem::path& path, std::int64_t maxBytes) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) failWithErrno("Cannot open", path, errno);
  return readOpenFile(fd.get(), path, maxBytes);
}

std::string readRegularAt(int directoryFd, const std::string& name, const std::filesystem::path& path,
                          std::int64_t maxBytes) {
  FileDescriptor fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) failWithErrno("Cannot open", path, errno);
  return readOpenFile(fd.get(), path, maxBytes);
}

void moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) failWithErrno("Cannot move " + source.string() + " to", target, errno);
  // File systems without the flag: a hard link fails when the target exists.
  if (::link(source.c_str(), target.c_str()) != 0) failWithErrno("Cannot move " + source.string() + " to", target, errno);
  ::unlink(source.c_str());
}

bool isDirectory(const std::filesystem::path& path) {
  if (!files::exists(path)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) failWithErrno("Cannot examine", path, errno);
  if (!S_ISDIR(info.st_mode)) throw IoError("Not a directory: " + path.string());
  return true;
}

std::filesystem::path setAside(const std::filesystem::path& path, std::string_view suffix) {
  const std::string base = path.string() + std::string(suffix);
  for (int copy = 1; copy <= limits::kMaxSetAsideCopies; ++copy) {
    std::filesystem::path aside = copy == 1 ? base : base + "-" + std::to_string(copy);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) failWithErrno("Cannot move " + path.string() + " to", aside, errno);
    // File systems without the flag: a name that is taken is passed over.
    struct stat info {};
    if (::lstat(aside.c_str(), &info) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) failWithErrno("Cannot move " + path.string() + " to", aside, errno);
    return aside;
  }
  throw IoError("Cannot move " + path.string() + " aside: " + base + " and its " +
                std::to_string(limits::kMaxSetAsideCopies - 1) + " numbered names are taken");
}

void createDirectories(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return;
  if (path.has_parent_path() && path.parent_path() != path) createDirectories(path.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) failWithErrno("Cannot create directory", path, errno);
  if (!std::filesystem::is_directory(path, error)) throw IoError("Not a directory: " + path.string());
}

void replaceAtomically(const std::filesystem::path& path, std::string_view bytes) {
  replaceAtomically(path, std::span<const std::string_view>(&bytes, 1));
}

std::filesystem::path writeTarget(const std::filesystem::path& path) {
  std::filesystem::path target = std::filesystem::absolute(path);
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    if (hops == limits::kMaxLinkHops) failWithErrno("Cannot follow the symbolic link", path, ELOOP);
    std::filesystem::path next = linkText(target);
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

void replaceAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
  const std::filesystem::path given = std::filesystem::absolute(path);
  // Only the path's own directory is created: a link's target stays where
  // it leads, and a missing directory there is a failure.
  createDirectories(given.parent_path());
  // A link that leads nowhere may lead into storage that is not mounted: no
  // file is created there (exists() throws), as the start refuses it.
  files::exists(given);
  const std::filesystem::path target = writeTarget(given);
  const std::filesystem::path directory = target.parent_path();
  FileDescriptor directoryFd = openDirectory(directory, "Cannot create a temporary file in");
  // Checked before anything is written there, and again at the rename.
  refuseSpecial(directoryFd.get(), given, target);

  std::string temporary;
  FileDescriptor fd =
      openTemporary(directoryFd.get(), directory, "." + target.filename().string(), ".tmp", temporary);
  try {
    writeFully(fd.get(), pieces, target);
    if (::fsync(fd.get()) != 0) failWithErrno("Cannot sync", target, errno);
    if (fd.close() != 0) failWithErrno("Cannot close", target, errno);
    renameOver(directoryFd.get(), temporary.c_str(), directoryFd.get(), given, target);
  } catch (...) {
    ::unlinkat(directoryFd.get(), temporary.c_str(), 0);
    throw;
  }
  syncDirectoryIfPossible(directory);
}

std::filesystem::path writeTemporary(const std::filesystem::path& directory, std::string_view prefix,
                                     std::string_view suffix, std::string_view bytes) {
  FileDescriptor directoryFd = openDirectory(directory, "Cannot create a temporary file in");
  std::string name;
  FileDescriptor fd = openTemporary(directoryFd.get(), directory, prefix, suffix, name);
  const std::filesystem::path path = directory / name;
  try {
    writeFully(fd.get(), bytes, path);
    if (!bytes.empty() && ::fsync(fd.get()) != 0) failWithErrno("Cannot sync", path, errno);
    if (fd.close() != 0) failWithErrno("Cannot close", path, errno);
  } catch (...) {
    ::unlinkat(directoryFd.get(), name.c_str(), 0);
    throw;
  }
  return path;
}

bool isTemporaryName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  if (name.size() < prefix.size() + 1 + suffix.size()) return false;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits.size() <= kMaxTemporaryDigits && allDigits(digits);
}

bool isReplacementTemporary(std::string_view name, std::string_view targetName) {
  return name.size() > targetName.size() + 1 && name[0] == '.' && name.substr(1).starts_with(targetName) &&
         isTemporaryName(name.substr(1 + targetName.size()), "", ".tmp");
}

void removeLeftovers(const std::filesystem::path& directory, const std::function<bool(std::string_view)>& ours) {
  // O_NOFOLLOW: a link to a directory elsewhere leads to other people's files.
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return;
    failWithErrno("Cannot list", directory, errno);
  }
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    int error = errno;
    ::close(fd);
    failWithErrno("Cannot list", directory, error);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) failWithErrno("Cannot list", directory, errno);
      return;
    }
    if (!ours(entry->d_name)) continue;
    if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      failWithErrno("Cannot delete", directory / entry->d_name, errno);
    }
  }
}

void commitReplacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  {
    FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) failWithErrno("Cannot open", source, errno);
    if (::fsync(fd.get()) != 0) failWithErrno("Cannot sync", target, errno);
  }
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  FileDescriptor directoryFd = openDirectory(directory, "Cannot replace " + target.string() + " in");
  renameOver(AT_FDCWD, source.c_str(), directoryFd.get(), target, target);
  syncDirectoryIfPossible(directory);
}

bool isSpecialFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && isSpecial(info);
}

}  // namespace tidecaster::files
