/*
 * Turns the program's arguments into Arguments in two passes. The parser first matches tokens
 * against the table from options() and gathers raw strings by long name. parseArguments then looks
 * those names up, applies defaults and checks each value, throwing CommandLineError for input it
 * refuses. The same kind of table feeds the help text, so a new option needs a row in options()
 * and a lookup in parseArguments, joined by the long name.
 */
#include "core/command_line.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/config_directory.h"
#include "core/console.h"
#include "core/error.h"
#include "core/limits.h"
#include "core/text.h"

namespace tidecaster::TidecasterMain {
namespace {

// The longest help line in bytes, its line feed not counted.
constexpr std::size_t kHelpWidth = 74;
// Where wrapped descriptions go on. It has to equal the column helpText computes: the widest
// entry, "    --bind-address <arg>", has 24 characters, and 3 spaces follow, which makes 27. A
// longer option name moves the first lines but not this constant.
constexpr std::size_t kDescriptionColumn = 27;

struct Parsed {
  // "-p" and "--port" share the entry "port". An option without a value is stored with an empty
  // string, so its presence is what counts, not its text.
  std::map<std::string, std::string> values;  // by long name; the first value counts
  std::vector<std::string> positional;
};

// Matches tokens against a table it owns. The Option pointers its methods pass around point into
// that table, so they are good only while the parser lives; Parsed holds copies and may outlive
// it.
class OptionParser {
 public:
  explicit OptionParser(std::vector<Option> table) : table_(std::move(table)) {}

  Parsed parse(const std::vector<std::string>& args) {
    Parsed parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& token = args[i];
      // Everything after a bare "--" is positional, even when it starts with a dash.
      if (token == "--") {
        parsed.positional.insert(parsed.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        break;
      }
      if (token.size() < 2 || token[0] != '-') {
        parsed.positional.push_back(token);
        continue;
      }
      // An empty token and a lone "-" were taken as positional above, so resolve gets at least two
      // characters, the first a dash.
      auto [option, inlineValue] = resolve(token);
      std::string value;
      if (option->takesValue) {
        // A value in the same token wins even when empty: "--password=" yields "" and leaves the
        // next token alone.
        if (inlineValue) {
          value = *inlineValue;
        } else if (i + 1 < args.size() && !namesOption(args[i + 1])) {
          // Advances the loop's own index, so the value is not read again as a token.
          value = args[++i];
        } else {
          throw CommandLineError("Missing argument for option: " + option->key());
        }
      } else if (inlineValue) {
        throw CommandLineError("Unrecognized option: " + token);
      }
      // emplace keeps an existing entry, so "--port 1 --port 2" yields "1".
      parsed.values.emplace(option->longName, value);
    }
    return parsed;
  }

 private:
  // Long names that equal or start with prefix; an exact name wins alone.
  std::vector<const Option*> longMatches(const std::string& prefix) const {
    std::vector<const Option*> matches;
    for (const Option& option : table_) {
      // Without this return, a name that is also the beginning of a longer one could never be
      // chosen, as it would count as ambiguous.
      if (option.longName == prefix) return {&option};
      if (option.longName.starts_with(prefix)) matches.push_back(&option);
    }
    return matches;
  }

  const Option* shortOption(char name) const {
    for (const Option& option : table_) {
      if (option.shortName.size() == 1 && option.shortName[0] == name) return &option;
    }
    return nullptr;
  }

  // Finds the one option that prefix stands for, or null when there is none. Several matches
  // throw: "--p" fits both "port" and "password", while "--po" is enough for "port". token serves
  // only the message.
  const Option* unique(const std::string& token, const std::string& prefix) const {
    std::vector<const Option*> matches = longMatches(prefix);
    if (matches.empty()) return nullptr;
    if (matches.size() > 1) {
      std::string candidates;
      for (const Option* match : matches) {
        candidates += (candidates.empty() ? "'" : ", '") + match->longName + "'";
      }
      throw CommandLineError("Ambiguous option: '" + token + "'  (could be: " + candidates + ")");
    }
    return matches.front();
  }

  // The option a token names, with a value written into the same token.
  std::pair<const Option*, std::optional<std::string>> resolve(const std::string& token) const {
    bool isLong = token.starts_with("--");
    std::string body = token.substr(isLong ? 2 : 1);
    std::size_t equals = body.find('=');
    std::string name = body.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = body.substr(equals + 1);
    if (isLong) {
      // An empty name, as in "--=x", is a prefix of every long name and would be reported as
      // ambiguous.
      if (!name.empty()) {
        // equals counts from after the two dashes, hence the 2: for "--p=1" it is 1, and the
        // message quotes the first 3 characters, "--p".
        if (const Option* option = unique(token.substr(0, equals == std::string::npos ? token.size() : equals + 2), name)) {
          return {option, value};
        }
      }
      throw CommandLineError("Unrecognized option: " + token);
    }
    // The short name is tried before a long name behind a single dash. "-d/srv" is therefore
    // option "d" with the value "/srv", while "-config" has no short match on "c" and goes on to
    // the prefix search below.
    if (const Option* option = shortOption(body[0])) {
      if (body.size() == 1) return {option, std::nullopt};
      if (option->takesValue) return {option, body.substr(1)};
    }
    if (body.size() > 1 && equals == std::string::npos) {
      if (const Option* option = unique(token, body)) return {option, std::nullopt};
    }
    throw CommandLineError("Unrecognized option: " + token);
  }

  // Decides whether the token after an option can be its value. Text that resolve rejects is no
  // option and may be one: in "--port -5" the "-5" goes on to parsePort, which refuses it, whereas
  // "--port --help" is a missing argument.
  bool namesOption(const std::string& token) const {
    if (token == "--") return true;
    if (token.size() < 2 || token[0] != '-') return false;
    try {
      resolve(token);
      return true;
    } catch (const CommandLineError&) {
      return false;
    }
  }

  std::vector<Option> table_;
};

// C0 controls, DEL and C1 controls (Unicode's Cc). None can be typed into the
// sign-in page's password field: the field drops line breaks, Tab and Enter
// move on or submit, and the rest have no key.
bool hasControlCharacter(std::string_view text) {
  // Steps by code point, not by byte, because bytes 0x80 to 0x9F also occur inside longer
  // characters: "À" is C3 80 and must not be taken for a C1 control.
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = decodeUtf8(text, at);
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return true;
    at += c.length;
  }
  return false;
}

// The message depends on the size of the number: 70000 is reported as out of range, while
// 3000000000, beyond 32 bits, is reported like text that is no integer.
int parsePort(const std::string& text) {
  std::optional<std::int64_t> value = parseInteger(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) {
    throw CommandLineError("Port must be an integer between 1 and 65535");
  }
  if (*value < 1 || *value > 65535) throw CommandLineError("Port must be between 1 and 65535");
  return static_cast<int>(*value);
}

// Cuts a line longer than the help width at its last fitting space.
void appendWrapped(std::string line, std::string& out) {
  while (line.size() > kHelpWidth) {
    std::size_t cut = line.rfind(' ', kHelpWidth);
    std::size_t indentEnd = line.find_first_not_of(' ');
    // A space inside the indentation is no place to cut, since the head would be blank and the
    // text no shorter. Such a line is cut hard at the width; a continuation line then still takes
    // 74 - 27 = 47 characters, so the loop ends.
    if (cut == std::string::npos || cut <= indentEnd) cut = kHelpWidth;
    std::string head = line.substr(0, cut);
    head.erase(head.find_last_not_of(' ') + 1);
    out += head + "\n";
    std::string rest = line.substr(cut);
    rest.erase(0, rest.find_first_not_of(' '));
    line = std::string(kDescriptionColumn, ' ') + rest;
  }
  out += line + "\n";
}

}  // namespace

// Each row holds the short name, long name, whether a value follows, and description. The default
// port stands here as text, and again in parseArguments and in Arguments.
std::vector<Option> options() {
  return {
      {"?", "help", false, "Shows help"},
      {"p", "port", true, "HTTP server port (default: 28215)"},
      {"d", "config-dir", true,
       "Configuration directory (default: ./.tidecaster, or ~/.tidecaster if the current directory is not "
       "writable)"},
      {"", "password", true, "Password for the admin sign-in page"},
      {"", "bind-address", true, "Listen address (default: 127.0.0.1; remote access requires a password)"},
  };
}

Arguments parseArguments(const std::vector<std::string>& args) {
  Parsed parsed = OptionParser(options()).parse(args);
  // Checked before help, so "--help extra" is an error.
  if (!parsed.positional.empty()) {
    std::string list;
    for (const std::string& arg : parsed.positional) list += (list.empty() ? "" : ", ") + arg;
    throw CommandLineError("Unexpected positional arguments: [" + list + "]");
  }
  auto value = [&](const char* name) -> std::optional<std::string> {
    auto it = parsed.values.find(name);
    if (it == parsed.values.end()) return std::nullopt;
    return it->second;
  };
  Arguments arguments;
  // Returns before any value is checked or a directory probed: "--help --port=abc" still shows the
  // help.
  if (value("help")) {
    arguments.help = true;
    return arguments;
  }
  arguments.port = parsePort(value("port").value_or("28215"));
  arguments.password = value("password");
  if (arguments.password && arguments.password->empty()) throw CommandLineError("Password cannot be empty");
  // A longer one could be set but never entered: the sign-in body has a cap.
  if (arguments.password && arguments.password->size() > limits::kMaxPasswordBytes) {
    throw CommandLineError("Password must be at most " + std::to_string(limits::kMaxPasswordBytes) + " bytes");
  }
  // The sign-in page sends what was typed as UTF-8, so other bytes could never match.
  if (arguments.password && toValidUtf8(*arguments.password) != *arguments.password) {
    throw CommandLineError("Password must be UTF-8 text");
  }
  if (arguments.password && hasControlCharacter(*arguments.password)) {
    throw CommandLineError(
        "Password must not contain control characters (line breaks, tabs and the like), which cannot be typed "
        "into the sign-in page");
  }
  if (auto directory = value("config-dir")) {
    // Trimming serves only this check; the path is kept as it was given.
    if (trimControl(*directory).empty()) throw CommandLineError("Configuration directory cannot be empty");
    arguments.configDirectory = *directory;
    arguments.defaultDirectory = false;
  } else {
    // Probing creates and removes a file, and the search for a home directory can throw IoError,
    // so this runs only when no directory was given.
    arguments.configDirectory = defaultConfigDirectory();
  }
  arguments.bindAddress = value("bind-address").value_or("127.0.0.1");
  return arguments;
}

// Formats the entries first to learn the widest, then pads each to that width plus 3. The order
// ignores case and mixes short and long keys: "?", "bind-address", "d", "p", "password".
std::string helpText(const std::vector<Option>& table) {
  std::vector<Option> sorted = table;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Option& a, const Option& b) { return asciiLower(a.key()) < asciiLower(b.key()); });
  std::vector<std::string> entries;
  std::size_t width = 0;
  for (const Option& option : sorted) {
    std::string entry = option.shortName.empty() ? "    --" + option.longName
                                                 : " -" + option.shortName + ",--" + option.longName;
    if (option.takesValue) entry += " <arg>";
    width = std::max(width, entry.size());
    entries.push_back(std::move(entry));
  }
  std::string out = "usage: tidecaster\n";
  appendWrapped("RSS feeds to JSON webhooks with a GNU libmicrohttpd admin interface", out);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::string line = entries[i] + std::string(width - entries[i].size() + 3, ' ') + sorted[i].description;
    appendWrapped(std::move(line), out);
  }
  return out;
}

void showHelp(const std::vector<Option>& table) {
  std::string text = helpText(table);
  // helpText ends every line with a line feed, so there is always one to drop here.
  text.pop_back();
  console::out(text);
}

}  // namespace tidecaster::TidecasterMain
