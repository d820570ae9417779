/*
 * Checks how argument lists become settings or errors, and how the help text is laid out. For the
 * first part, describe runs parseArguments and flattens the outcome into one line, so a single
 * table covers settings, help and refusals. The help tests call helpText, once with the real
 * options and once with made-up ones that sit right on the wrapping limits.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/limits.h"

namespace tidecaster::TidecasterMain {
namespace {

// Port and bind address are printed for each parsed list, but a password or directory only when
// one was given. A row whose text lacks them therefore also checks that none was set.
std::string describe(const std::vector<std::string>& args) {
  try {
    Arguments a = parseArguments(args);
    // Help hides a bad value, as in --help -p abc, but not a stray word: -? extra is refused by
    // parseArguments before this line is reached.
    if (a.help) return "help";
    std::string out = "port=" + std::to_string(a.port) + " bind=" + a.bindAddress;
    if (a.password) out += " password=[" + *a.password + "]";
    if (!a.defaultDirectory) out += " dir=" + a.configDirectory->string();
    return out;
  } catch (const CommandLineError& e) {
    return "error: " + *e.message();
  }
}

TEST(CommandLine, ParsesOptionsAndRefusesBadOnes) {
  // The check has to look at characters, not bytes. U+009F, sent as \xC2\x9F, is refused and
  // U+00A0, sent as \xC2\xA0, is accepted; \xE2\x80\x8B passes although its last two bytes lie
  // between 0x80 and 0x9F.
  const std::string kControlError =
      "error: Password must not contain control characters (line breaks, tabs and the like), which cannot be typed "
      "into the sign-in page";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Long names may be cut short while they stay unambiguous: --po is port, but --p fits port and
  // password. Of a repeated option the first value counts. A word starting with a dash can be a
  // value, as -1 and -secret are, but --help after -p leaves p without its argument. 2147483648 is
  // one more than a 32-bit int holds, so it gets the integer message where 65536 gets the range
  // one. The password limit counts bytes and is inclusive; \xED\xA0\x80 would encode a surrogate,
  // which UTF-8 forbids.
  const Case cases[] = {
      {{}, "port=28215 bind=127.0.0.1"},
      {{"-?"}, "help"},
      {{"--help", "-p", "abc"}, "help"},
      {{"--he"}, "help"},
      {{"-?", "extra"}, "error: Unexpected positional arguments: [extra]"},
      {{"a", "b"}, "error: Unexpected positional arguments: [a, b]"},
      {{"--", "-p"}, "error: Unexpected positional arguments: [-p]"},
      {{"-p", "8080"}, "port=8080 bind=127.0.0.1"},
      {{"-p8080"}, "port=8080 bind=127.0.0.1"},
      {{"--port=8080"}, "port=8080 bind=127.0.0.1"},
      {{"--port", "+8080"}, "port=8080 bind=127.0.0.1"},
      {{"--po", "1"}, "port=1 bind=127.0.0.1"},
      {{"-p", "1", "-p", "2"}, "port=1 bind=127.0.0.1"},
      {{"-p", "0"}, "error: Port must be between 1 and 65535"},
      {{"-p", "65536"}, "error: Port must be between 1 and 65535"},
      {{"-p", "-1"}, "error: Port must be between 1 and 65535"},
      {{"-p", "65535"}, "port=65535 bind=127.0.0.1"},
      {{"-p", "abc"}, "error: Port must be an integer between 1 and 65535"},
      {{"-p", "2147483648"}, "error: Port must be an integer between 1 and 65535"},
      {{"-p", " 80"}, "error: Port must be an integer between 1 and 65535"},
      {{"-p", "80x"}, "error: Port must be an integer between 1 and 65535"},
      {{"-p"}, "error: Missing argument for option: p"},
      {{"--password"}, "error: Missing argument for option: password"},
      {{"-p", "--help"}, "error: Missing argument for option: p"},
      {{"-x"}, "error: Unrecognized option: -x"},
      {{"--nope"}, "error: Unrecognized option: --nope"},
      {{"--p", "1"}, "error: Ambiguous option: '--p'  (could be: 'port', 'password')"},
      {{"--password", ""}, "error: Password cannot be empty"},
      {{"--password", " "}, "port=28215 bind=127.0.0.1 password=[ ]"},
      {{"--password=s3cret"}, "port=28215 bind=127.0.0.1 password=[s3cret]"},
      {{"--password", "-secret"}, "port=28215 bind=127.0.0.1 password=[-secret]"},
      {{"--password", std::string(limits::kMaxPasswordBytes, 'p')},
       "port=28215 bind=127.0.0.1 password=[" + std::string(limits::kMaxPasswordBytes, 'p') + "]"},
      {{"--password", std::string(limits::kMaxPasswordBytes + 1, 'p')},
       "error: Password must be at most " + std::to_string(limits::kMaxPasswordBytes) + " bytes"},
      {{"--password", "caf\xE9"}, "error: Password must be UTF-8 text"},
      {{"--password", "\xED\xA0\x80"}, "error: Password must be UTF-8 text"},
      {{"--password", "caf\xC3\xA9"}, "port=28215 bind=127.0.0.1 password=[caf\xC3\xA9]"},
      // No control character can be typed into the sign-in page: C0, DEL, C1.
      {{"--password", "line\nbreak"}, kControlError},
      {{"--password", "line\r\nbreak"}, kControlError},
      {{"--password", "trailing\n"}, kControlError},
      {{"--password", "tab\there"}, kControlError},
      {{"--password", "\x01"}, kControlError},
      {{"--password", "\x1B[31m"}, kControlError},
      {{"--password", "\x1F"}, kControlError},
      {{"--password", "del\x7F"}, kControlError},
      {{"--password", "next line \xC2\x85"}, kControlError},
      {{"--password", "\xC2\x80"}, kControlError},
      {{"--password", "\xC2\x9F"}, kControlError},
      // The characters around them, and other invisible ones that are no
      // controls, can be typed or pasted and are sent as they are.
      {{"--password", "~ \xC2\xA0"}, "port=28215 bind=127.0.0.1 password=[~ \xC2\xA0]"},
      {{"--password", "a\xE2\x80\x8B\xE2\x80\xA8" "b"},
       "port=28215 bind=127.0.0.1 password=[a\xE2\x80\x8B\xE2\x80\xA8" "b]"},
      {{"-d", "  "}, "error: Configuration directory cannot be empty"},
      {{"--config-dir", "conf"}, "port=28215 bind=127.0.0.1 dir=conf"},
      {{"--bind-address", "0.0.0.0"}, "port=28215 bind=0.0.0.0"},
      {{"--bind", "::1"}, "port=28215 bind=::1"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(describe(c.args), c.expected) << joined;
  }
}

// Compares the whole text, so a change to an option, its description or a default named there has
// to be made here too. Options without a short name are indented so that the long names line up.
TEST(CommandLine, PrintsTheHelpLayout) {
  EXPECT_EQ(helpText(options()),
            "usage: tidecaster\n"
            "RSS feeds to JSON webhooks with a GNU libmicrohttpd admin interface\n"
            " -?,--help                 Shows help\n"
            "    --bind-address <arg>   Listen address (default: 127.0.0.1; remote\n"
            "                           access requires a password)\n"
            " -d,--config-dir <arg>     Configuration directory (default:\n"
            "                           ./.tidecaster, or ~/.tidecaster if the current\n"
            "                           directory is not writable)\n"
            " -p,--port <arg>           HTTP server port (default: 28215)\n"
            "    --password <arg>       Password for the admin sign-in page\n");
}

TEST(CommandLine, WrapsLongWordsAndKeepsLinesOfExactlyTheWidth) {
  // The descriptions are sized to the limit: "    --x   " takes 10 characters, and 64 more fill
  // the line to exactly 74.
  std::vector<Option> table = {{"", "x", false, std::string(64, 'a')},
                               {"", "y", false, std::string(48, 'b') + " " + std::string(60, 'c')}};
  // Continuation lines start at column 27, where the descriptions of the real options stand,
  // although here the descriptions themselves start at column 10.
  std::string indent(27, ' ');
  // For y, 10 + 48 = 58 characters are used and the 60-letter word does not fit behind them, so it
  // moves to a new line. There 74 - 27 = 47 letters fit, and the remaining 13 go on the next.
  EXPECT_EQ(helpText(table),
            "usage: tidecaster\n"
            "RSS feeds to JSON webhooks with a GNU libmicrohttpd admin interface\n"
            "    --x   " + std::string(64, 'a') + "\n" +  // 74 characters stay whole
            "    --y   " + std::string(48, 'b') + "\n" +
            indent + std::string(47, 'c') + "\n" +  // a word that cannot fit is cut
            indent + std::string(13, 'c') + "\n");
}

}  // namespace
}  // namespace tidecaster::TidecasterMain
