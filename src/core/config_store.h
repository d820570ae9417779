// Owner of the configuration file "tidecaster.json" and of the current
// AppConfig with its version, which it hands out, saves and replaces under
// one lock; it also names every data file that lives beside the configuration
// file, and holds the one rule for all of them. Any thread may call it; an
// update runs under the lock, file write included, so no two saves interleave.
//
// What the directory keeps, and how each name may be taken:
// - "tidecaster.json", "state.json", "log.json", "browsers.json": regular files, each either
//   missing (created when first written) or there; a symbolic link to one is
//   read through and written through (files::replaceAtomically replaces the
//   file it leads to, in that file's own directory), so the link stays.
// - "entries", "res": directories, or links to them; missing ones are made
//   when needed, also when one is removed while the service runs.
// - A name that is there but cannot be followed (a dangling or looping link),
//   and anything but a directory where a directory belongs, stops the start
//   (checked by this constructor, before anything is written).
// - A missing "tidecaster.json" beside data of a service that ran (the other
//   three files, the older layout's "tidecaster.json.state.json" and
//   "tidecaster.json.log.json", or "entries" holding anything) stops the start
//   too; only a directory without them is a first start.
// - A write goes through a link only where it leads to a regular file; one
//   that leads to a device, a pipe or a socket, or nowhere, fails at run time
//   as well, and nothing is replaced or created (files::replaceAtomically).
// - Nothing that could not be read is ever overwritten: a configuration or
//   delivery state that cannot be read or is invalid stops the start; an
//   unreadable webhook log or browsers file is moved aside (files::setAside
//   with kUnreadableSuffix) and reported, and starts empty.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_config.h"
#include "core/limits.h"

namespace tidecaster {

class ConfigStore {
 public:
  // A function from the current configuration to the next one.
  using Update = std::function<AppConfig(const AppConfig&)>;
  // Whether a save may replace the configuration stored under a version.
  using Precondition = std::function<bool(std::string_view version)>;

  // A configuration with the version it is stored under: the SHA-256 (64
  // lowercase hex digits) of its document in the codec's layout, the text
  // that the file and GET /api/config hold. Equal versions mean equal
  // documents, so a save can tell whether what it replaces is what its
  // sender read.
  struct Versioned {
    std::shared_ptr<const AppConfig> config;
    std::string version;
  };

  static constexpr std::int64_t kMaxConfigBytes = limits::kMaxConfigFileBytes;
  // What a kept file that cannot be read is renamed to: its name and this.
  static constexpr std::string_view kUnreadableSuffix = ".unreadable";

  // Checks every kept name against the rule above, removes the leftovers of
  // interrupted writes of the data files (in the directory, and where a link
  // among them leads to a regular file), then loads the file, or writes an
  // empty configuration when there is none, and makes "res". A name that
  // breaks the rule, data without a configuration, or a file that cannot be
  // read, stops it (IoError) before anything is changed; so do a broken or
  // invalid file (IoError, ArgumentError).
  explicit ConfigStore(const std::filesystem::path& path);

  // The very object last made current: callers may compare pointers to see
  // that the configuration was replaced.
  std::shared_ptr<const AppConfig> get() const;
  // The same with its version, both read at one moment.
  Versioned current() const;
  // Writes the file first; only then is next made current.
  void save(AppConfig next);
  // Under one lock: when precondition (if given) accepts the stored version,
  // applies update and saves its result, which it returns; otherwise writes
  // nothing and returns nothing. What update throws propagates, and so does a
  // failed write (IoError); either leaves the stored configuration as it was.
  std::optional<Versioned> update(const Update& update, const Precondition& precondition = nullptr);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path statePath() const { return directory() / "state.json"; }
  std::filesystem::path logPath() const { return directory() / "log.json"; }
  // The browsers that signed in (admin/browser_tokens.h).
  std::filesystem::path browsersPath() const { return directory() / "browsers.json"; }
  std::filesystem::path entriesDirectory() const { return directory() / "entries"; }
  std::filesystem::path resourceDirectory() const { return directory() / "res"; }
  std::filesystem::path legacyStatePath() const { return sibling(".state.json"); }
  std::filesystem::path legacyLogPath() const { return sibling(".log.json"); }

 private:
  std::filesystem::path directory() const { return path_.parent_path(); }
  // The kept files: the configuration, the delivery state and the webhook log.
  std::array<std::filesystem::path, 4> keptFiles() const {
    return {path_, statePath(), logPath(), browsersPath()};
  }
  std::filesystem::path sibling(const char* suffix) const {
    return directory() / (path_.filename().string() + suffix);
  }
  // Requires mutex_ (or the constructor, before any other thread).
  void saveLocked(std::shared_ptr<const AppConfig> next);
  // The start's part of the rule: throws IoError for a kept name that breaks it.
  void checkKeptNames() const;
  // Throws IoError naming what it found when the directory holds data of a
  // service that ran; called when the configuration file is missing.
  void refuseDataWithoutConfiguration() const;
  void removeLeftovers() const;
  // Whether name is a temporary file that a write of this store's directory
  // (the data files, the migration, the writability probe) leaves behind.
  bool isLeftover(std::string_view name) const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  // Guarded by mutex_; replaced whole, config and version together.
  Versioned current_;
};

}  // namespace tidecaster
