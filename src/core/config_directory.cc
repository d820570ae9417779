#include "core/config_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/random.h"

namespace tidecaster::TidecasterMain {
namespace fs = std::filesystem;
namespace {

fs::path homeDirectory() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
    throw IoError("Cannot find the home directory of user " + std::to_string(getuid()));
  }
  return found->pw_dir;
}

std::string randomDigits() { return std::to_string(random::number() % 10000000000ULL); }

bool sameBytes(const fs::path& a, const fs::path& b) { return files::readAll(a) == files::readAll(b); }

}  // namespace

fs::path defaultConfigDirectory() {
  return defaultConfigDirectory(fs::current_path(), homeDirectory());
}

fs::path defaultConfigDirectory(const fs::path& current, const fs::path& home,
                                const std::function<bool(const fs::path&)>& isWritable) {
  fs::path local = current / ".tidecaster";
  std::error_code error;
  fs::path probe = fs::exists(local, error) ? local : current;
  bool ok = isWritable ? isWritable(probe) : writable(probe);
  return ok ? local : home / ".tidecaster";
}

bool writable(const fs::path& directory) {
  try {
    fs::path probe = directory / (".tidecaster" + randomDigits() + ".probe");
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return ::unlink(probe.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

void migrateDefaultConfig(const fs::path& directory) {
  fs::path target = fs::absolute(directory).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  fs::path parent = target.parent_path();
  if (!fs::exists(parent / ".tidecaster.json") || fs::exists(target / "tidecaster.json")) return;
  files::createDirectories(target);
  copyLegacy(parent / ".tidecaster.json.state.json", target / "state.json");
  copyLegacy(parent / ".tidecaster.json.log.json", target / "log.json");
  // The configuration goes last: its presence marks a finished copy.
  copyLegacy(parent / ".tidecaster.json", target / "tidecaster.json");
  console::out("Copied existing configuration data to " + target.string());
}

void copyLegacy(const fs::path& source, const fs::path& destination) {
  bool sourceExists = fs::exists(source);
  bool destinationExists = fs::exists(destination);
  if (!sourceExists) {
    if (destinationExists) {
      throw IoError("Cannot migrate: destination exists without a matching legacy file: " + destination.string());
    }
    return;
  }
  if (destinationExists) {
    if (sameBytes(source, destination)) return;
    throw IoError("Cannot migrate " + source.string() + ": destination already exists and differs: " +
                  destination.string());
  }
  fs::path temporary = destination.parent_path() / (".tidecaster-migrate-" + randomDigits() + ".tmp");
  files::writeNew(temporary, files::readAll(source));
  try {
    files::moveNoReplace(temporary, destination);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace tidecaster::TidecasterMain
