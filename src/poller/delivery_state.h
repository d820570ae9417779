// The delivery state: the feed states and the queue of pending webhook
// deliveries, kept as one JSON tree and mirrored to "state.json". Loading
// validates the file, takes over the older state file and moves older entry
// histories into the entry archive.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/json.h"
#include "poller/entry_archive.h"

namespace tidecaster {

class DeliveryState {
 public:
  // Largest "state.json" read at start-up: a million seen keys take about
  // 80 MB, and a refused file stops the start.
  static constexpr std::int64_t kMaxStateBytes = std::int64_t{1} << 30;

  // statePath: "state.json"; legacyStatePath: the older file taken over once.
  DeliveryState(std::filesystem::path statePath, std::filesystem::path legacyStatePath);
  DeliveryState(const DeliveryState&) = delete;
  DeliveryState& operator=(const DeliveryState&) = delete;

  // Returns when root is a valid delivery state; otherwise throws IoError with
  // the message of the first rule it breaks.
  static void validateState(const Json& root);
  // Moves the "entries" histories of the feed states of state into archive
  // (existing records stay unchanged) and marks those feeds archived. True
  // when any feed state had a history. Throws when a record cannot be written.
  static bool migrateEntries(Json& state, EntryArchive& archive);

  // Reads, validates and migrates "state.json" (or takes over the older file,
  // or creates a new state), writing the file when anything changed. A file
  // that is there but cannot be followed, is not a regular file or is above
  // kMaxStateBytes fails like a broken one. Any failure throws and leaves the
  // files as they were.
  void load(EntryArchive& archive);

  // The current delivery state: {"feeds": {...}, "pending": [...]}.
  const Json& state() const { return state_; }
  Json& state() { return state_; }
  // Writes next to "state.json" and, once that succeeded, makes it current.
  void replace(Json next);
  // Writes the current state to "state.json". Throws IoError.
  void write() const;

 private:
  const std::filesystem::path statePath_;
  const std::filesystem::path legacyStatePath_;
  Json state_;
};

}  // namespace tidecaster
