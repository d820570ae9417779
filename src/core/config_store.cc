#include "core/config_store.h"

#include "core/config_directory.h"
#include "core/file_util.h"
#include "core/json_files.h"

namespace tidecaster {

ConfigStore::ConfigStore(const std::filesystem::path& path) : path_(std::filesystem::absolute(path)) {
  checkKeptNames();
  removeLeftovers();
  if (files::exists(path_)) {
    config_ = std::make_shared<const AppConfig>(AppConfig::parse(JsonFiles::read(path_, kMaxConfigBytes)));
  } else {
    config_ = std::make_shared<const AppConfig>(AppConfig::empty());
    JsonFiles::write(path_, config_->toJson());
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
    if (target.parent_path() == directory()) continue;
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

bool ConfigStore::isLeftover(std::string_view name) const {
  for (const std::filesystem::path& file : keptFiles()) {
    if (files::isReplacementTemporary(name, file.filename().string())) return true;
  }
  return files::isTemporaryName(name, TidecasterMain::kCopyPrefix, TidecasterMain::kCopySuffix) ||
         files::isTemporaryName(name, TidecasterMain::kProbePrefix, TidecasterMain::kProbeSuffix);
}

std::shared_ptr<const AppConfig> ConfigStore::get() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void ConfigStore::save(AppConfig next) {
  std::lock_guard lock(mutex_);
  saveLocked(std::make_shared<const AppConfig>(std::move(next)));
}

std::shared_ptr<const AppConfig> ConfigStore::update(const Update& update) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<const AppConfig>(update(*config_));
  saveLocked(next);
  return next;
}

void ConfigStore::saveLocked(std::shared_ptr<const AppConfig> next) {
  JsonFiles::write(path_, next->toJson());
  config_ = std::move(next);
}

}  // namespace tidecaster
