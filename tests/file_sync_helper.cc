// Puts a file in place once in each way the program does, in the directory
// named by its one argument, for file_sync_test.cc to watch under strace:
// a JSON file, the delivery state both when created and when saved from its
// kept texts, an icon PNG, a JSON file through a symbolic link, and the copy
// of a file of the older layout.
#include <exception>
#include <filesystem>
#include <iostream>

#include "core/config_directory.h"
#include "core/json_files.h"
#include "icons/feed_icons.h"
#include "icons/icon_raster.h"
#include "poller/delivery_state.h"
#include "poller/entry_archive.h"

int main(int argc, char** argv) {
  using namespace tidecaster;
  if (argc != 2) {
    std::cerr << "usage: file_sync_helper DIRECTORY\n";
    return 2;
  }
  try {
    const std::filesystem::path directory = argv[1];
    JsonFiles::write(directory / "tidecaster.json", Json::object());

    EntryArchive archive(directory / "entries");
    DeliveryState state(directory / "state.json", directory / "older-state.json");
    state.load(archive);
    state.save();

    FeedIcons::writeIcon(directory / "icon.png", IconRaster(1, 1, {0xFF336699}));

    // Through a symbolic link: the file it leads to is put in place.
    JsonFiles::write(directory / "elsewhere" / "linked.json", Json::array());
    std::filesystem::create_symlink(directory / "elsewhere" / "linked.json", directory / "linked.json");
    JsonFiles::write(directory / "linked.json", Json::object());

    JsonFiles::write(directory / "older.json", Json::array());
    TidecasterMain::copyLegacy(directory / "older.json", directory / "copied.json");
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
  return 0;
}
