#include "core/file_util.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/file_descriptor.h"
#include "core/random.h"

namespace tidecaster::files {
namespace {

[[noreturn]] void failWithErrno(const std::string& what, const std::filesystem::path& path, int error) {
  throw IoError(what + " " + path.string() + ": " + std::strerror(error));
}


void writeFully(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failWithErrno("Cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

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

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) failWithErrno("Cannot open directory", directory, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) failWithErrno("Cannot sync directory", directory, errno);
}

// Opens a new file prefix + random digits + suffix in directory, exclusively
// and 0600; sets path to its name.
FileDescriptor openTemporary(const std::filesystem::path& directory, std::string_view prefix,
                             std::string_view suffix, std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    path = directory / (std::string(prefix) + std::to_string(random::number() % 10000000000ULL) + std::string(suffix));
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return fd;
    if (errno != EEXIST || attempt > 16) failWithErrno("Cannot create temporary file", path, errno);
  }
}

}  // namespace

std::string readAll(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) failWithErrno("Cannot open", path, errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      failWithErrno("Cannot read", path, errno);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

void writeNew(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) failWithErrno("Cannot create", path, errno);
  try {
    writeFully(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) failWithErrno("Cannot sync", path, errno);
    if (fd.close() != 0) failWithErrno("Cannot close", path, errno);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

void moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) failWithErrno("Cannot move " + source.string() + " to", target, errno);
  // File systems without the flag: a hard link fails when the target exists.
  if (::link(source.c_str(), target.c_str()) != 0) failWithErrno("Cannot move " + source.string() + " to", target, errno);
  ::unlink(source.c_str());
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

void replaceAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
  std::filesystem::path target = std::filesystem::absolute(path);
  std::filesystem::path directory = target.parent_path();
  createDirectories(directory);

  std::filesystem::path temporary;
  FileDescriptor fd = openTemporary(directory, "." + target.filename().string(), ".tmp", temporary);
  try {
    writeFully(fd.get(), pieces, temporary);
    if (::fsync(fd.get()) != 0) failWithErrno("Cannot sync", temporary, errno);
    if (fd.close() != 0) failWithErrno("Cannot close", temporary, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) failWithErrno("Cannot replace", target, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncDirectory(directory);
}

std::filesystem::path createTemporary(const std::filesystem::path& directory, std::string_view prefix,
                                      std::string_view suffix) {
  std::filesystem::path path;
  FileDescriptor fd = openTemporary(directory, prefix, suffix, path);
  if (fd.close() != 0) {
    int error = errno;
    ::unlink(path.c_str());
    failWithErrno("Cannot close", path, error);
  }
  return path;
}

void commitReplacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  {
    FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) failWithErrno("Cannot open", source, errno);
    if (::fsync(fd.get()) != 0) failWithErrno("Cannot sync", source, errno);
  }
  if (::rename(source.c_str(), target.c_str()) != 0) failWithErrno("Cannot replace", target, errno);
  std::filesystem::path directory = target.parent_path();
  syncDirectory(directory.empty() ? std::filesystem::path(".") : directory);
}

}  // namespace tidecaster::files
