// The command line: the option table, parsing into Arguments with the exact
// error messages, and the help text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidecaster::TidecasterMain {

struct Option {
  std::string shortName;  // empty when the option has none
  std::string longName;
  bool takesValue = false;
  std::string description;

  // The help sorts by this: the short name, or the long name without one.
  const std::string& key() const { return shortName.empty() ? longName : shortName; }
};

struct Arguments {
  int port = 28215;
  // Absent when help was requested.
  std::optional<std::filesystem::path> configDirectory;
  std::optional<std::string> password;
  std::string bindAddress = "127.0.0.1";
  bool help = false;
  // True when the directory was chosen by the program (also for help).
  bool defaultDirectory = true;
};

// A new option table on each call.
std::vector<Option> options();

// Throws CommandLineError. args excludes the program name. Probes for the
// default configuration directory when none is given.
Arguments parseArguments(const std::vector<std::string>& args);

// The help text, each line ended by a line feed.
std::string helpText(const std::vector<Option>& options);
// Prints the help text on standard output.
void showHelp(const std::vector<Option>& options);

}  // namespace tidecaster::TidecasterMain
