#include "core/config_store.h"

#include "core/config_directory.h"
#include "core/error.h"
#include "core/file_util.h"
#include "core/hash.h"
#include "core/json_codec.h"
#include "core/json_files.h"

namespace tidecaster {

ConfigStore::ConfigStore(const std::filesystem::path& path) : path_(std::filesystem::absolute(path)) {
  checkKeptNames();
  const bool present = files::exists(path_);
  if (!present) refuseDataWithoutConfiguration();
  removeLeftovers();
  if (present) {
    auto loaded = std::make_shared<const AppConfig>(AppConfig::parse(JsonFiles::read(path_, kMaxConfigBytes)));
    // The version is that of the document as this program writes it, which
    // a file edited by hand need not match byte for byte.
    std::string document = JsonCodec::toText(loaded->toJson());
    current_ = {.config = std::move(loaded), .version = sha256Hex(document)};
  } else {
    saveLocked(std::make_shared<const AppConfig>(AppConfig::empty()));
  }
  files::createDirectories(resourceDirectory());
}

// A crash between creating a temporary file and renaming it leaves the file
// behind; only this service's own names are touched: in the directory, and
// beside the file that a kept link leads to.
void ConfigStore::removeLeftovers() const {
  files::removeLeftovers(directory(), [this](std::string_view name) { return isLeftover(name); });
  for (const std::filesystem::path& file : keptFiles()) {
    const std::filesystem::path target = files::writeTarget(file);
    // No write of ours goes where a link leads to a device, a pipe or a socket.
    if (target.parent_path() == directory() || files::isSpecialFile(target)) continue;
    const std::string targetName = target.filename().string();
    files::removeLeftovers(target.parent_path(), [&](std::string_view name) {
      return files::isReplacementTemporary(name, targetName);
    });
  }
}

void ConfigStore::checkKeptNames() const {
  for (const std::filesystem::path& file : keptFiles()) files::exists(file);
  for (const std::filesystem::path& kept : {entriesDirectory(), resourceDirectory()}) files::isDirectory(kept);
}

// An empty configuration written beside the data of a service that ran
// would make its first step delete every archived entry and queued delivery.
void ConfigStore::refuseDataWithoutConfiguration() const {
  std::string found;
  auto add = [&found](const std::string& name) { found += (found.empty() ? "" : ", ") + name; };
  for (const std::filesystem::path& file :
       {statePath(), logPath(), browsersPath(), legacyStatePath(), legacyLogPath()}) {
    if (files::exists(file)) add(file.filename().string());
  }
  const std::filesystem::path entries = entriesDirectory();
  std::error_code error;
  if (files::isDirectory(entries) && !std::filesystem::is_empty(entries, error)) add(entries.filename().string());
  if (error) throw IoError("Cannot list " + entries.string() + ": " + error.message());
  if (found.empty()) return;
  throw IoError("Configuration file " + path_.string() + " is missing, but its directory holds data of a service " +
                "that ran (" + found + "): restore the configuration file, or remove that data to start afresh");
}

bool ConfigStore::isLeftover(std::string_view name) const {
  for (const std::filesystem::path& file : keptFiles()) {
    if (files::isReplacementTemporary(name, file.filename().string())) return true;
  }
  return files::isTemporaryName(name, TidecasterMain::kCopyPrefix, TidecasterMain::kCopySuffix) ||
         files::isTemporaryName(name, TidecasterMain::kProbePrefix, TidecasterMain::kProbeSuffix);
}

std::shared_ptr<const AppConfig> ConfigStore::get() const {
  std::lock_guard lock(mutex_);
  return current_.config;
}

ConfigStore::Versioned ConfigStore::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void ConfigStore::save(AppConfig next) {
  std::lock_guard lock(mutex_);
  saveLocked(std::make_shared<const AppConfig>(std::move(next)));
}

std::optional<ConfigStore::Versioned> ConfigStore::update(const Update& update, const Precondition& precondition) {
  std::lock_guard lock(mutex_);
  // Checked under the lock that the write holds: no save can come between.
  if (precondition && !precondition(current_.version)) return std::nullopt;
  saveLocked(std::make_shared<const AppConfig>(update(*current_.config)));
  return current_;
}

void ConfigStore::saveLocked(std::shared_ptr<const AppConfig> next) {
  // Written from the text the version is taken from (JsonFiles::write's
  // layout), so the two cannot differ.
  std::string document = JsonCodec::toText(next->toJson());
  files::replaceAtomically(path_, document);
  current_ = {.config = std::move(next), .version = sha256Hex(document)};
}

}  // namespace tidecaster
