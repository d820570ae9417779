/*
 * Picks the default configuration directory, locks a directory for one process, and copies the
 * older single-file layout into it. The choice rests on really creating a file, not on permission
 * bits. The copy is built so that an interrupted run can be repeated: each file appears under its
 * final name only once fully written, files already copied are accepted when identical, and the
 * configuration comes last.
 */
#include "core/config_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/limits.h"

namespace tidecaster::TidecasterMain {
namespace fs = std::filesystem;
namespace {

// Asks the password database for the real user ID and does not look at HOME. The entry's strings
// lie in buffer, so the directory is copied into the returned path before buffer goes away.
fs::path homeDirectory() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so both
  // are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
    throw IoError("Cannot find the home directory of user " + std::to_string(getuid()));
  }
  return found->pw_dir;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  return files::readRegular(a, limits::kMaxLegacyFileBytes) == files::readRegular(b, limits::kMaxLegacyFileBytes);
}

}  // namespace

fs::path defaultConfigDirectory() {
  // A user without a password entry (common in containers) still runs in a
  // writable directory.
  return defaultConfigDirectory(fs::current_path(), homeDirectory);
}

fs::path defaultConfigDirectory(const fs::path& current, const std::function<fs::path()>& home,
                                const std::function<bool(const fs::path&)>& isWritable) {
  fs::path local = current / ".tidecaster";
  std::error_code error;
  // An existing ".tidecaster" is probed itself, so it is still used when the directory around it
  // is read-only. A failed existence check counts as missing. The home directory is not probed.
  fs::path probe = fs::exists(local, error) ? local : current;
  bool ok = isWritable ? isWritable(probe) : writable(probe);
  return ok ? local : home() / ".tidecaster";
}

bool writable(const fs::path& directory) {
  try {
    fs::path probe = files::writeTemporary(directory, kProbePrefix, kProbeSuffix);
    // A probe that cannot be removed again also makes the directory count as not writable.
    return ::unlink(probe.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

FileDescriptor lockConfigDirectory(const fs::path& directory) {
  files::createDirectories(directory);
  // O_CLOEXEC keeps the descriptor out of programs this process executes; an inherited copy would
  // hold the lock after this process ended.
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) files::failWithErrno("Cannot open the configuration directory", directory, errno);
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // process.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno != EWOULDBLOCK) files::failWithErrno("Cannot lock the configuration directory", directory, errno);
  throw IoError("Configuration directory " + directory.string() + " is in use by another Tidecaster process");
}

void migrateDefaultConfig(const fs::path& directory) {
  fs::path target = fs::absolute(directory).lexically_normal();
  // A trailing slash leaves an empty last component: "/srv/.tidecaster/" becomes
  // "/srv/.tidecaster" here. Without this, the parent would be the directory itself and not
  // "/srv", where the older files lie.
  if (!target.has_filename()) target = target.parent_path();
  fs::path parent = target.parent_path();
  if (!files::exists(parent / ".tidecaster.json") || files::exists(target / "tidecaster.json")) return;
  files::createDirectories(target);
  copyLegacy(parent / ".tidecaster.json.state.json", target / "state.json");
  copyLegacy(parent / ".tidecaster.json.log.json", target / "log.json");
  // The configuration goes last: its presence marks a finished copy.
  copyLegacy(parent / ".tidecaster.json", target / "tidecaster.json");
  console::out("Copied existing configuration data to " + target.string());
}

void copyLegacy(const fs::path& source, const fs::path& destination) {
  bool sourceExists = files::exists(source);
  bool destinationExists = files::exists(destination);
  // Neither file present is fine, as a companion may never have been written. A destination alone
  // did not come from this copy, so the migration stops rather than mix two sets of data.
  if (!sourceExists) {
    if (destinationExists) {
      throw IoError("Cannot migrate: destination exists without a matching legacy file: " + destination.string());
    }
    return;
  }
  if (destinationExists) {
    // Identical bytes mean an earlier, interrupted run got this far.
    if (sameBytes(source, destination)) return;
    throw IoError("Cannot migrate " + source.string() + ": destination already exists and differs: " +
                  destination.string());
  }
  // The temporary file is made in the destination's own directory, so the move stays within one
  // file system.
  fs::path temporary = files::writeTemporary(destination.parent_path(), kCopyPrefix, kCopySuffix,
                                             files::readRegular(source, limits::kMaxLegacyFileBytes));
  // A failed move, for instance because the destination has appeared since the check, must not
  // leave the temporary file behind.
  try {
    files::moveNoReplace(temporary, destination);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace tidecaster::TidecasterMain
