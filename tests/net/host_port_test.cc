/*
 * Checks the parsing of host and port text and the printing of the pair, both against literal
 * examples. The parsing cases flatten each result to one string, so a refused text, a missing port
 * and a parsed port all go through the same comparison.
 */
#include "net/host_port.h"

#include <gtest/gtest.h>

namespace tidecaster {
namespace {

TEST(HostPort, SplitsHostAndPortAsHttpWritesThem) {
  struct Case {
    const char* text;
    const char* expected;  // "host|port", "host|-" without port, "" refused
  } cases[] = {
      {"example.com", "example.com|-"},
      {"example.com:8080", "example.com|8080"},
      {"127.0.0.1:1", "127.0.0.1|1"},
      {"[::1]", "::1|-"},
      {"[2001:db8::1]:65535", "2001:db8::1|65535"},
      {"h:00080", "h|80"},
      {"", ""},
      {":80", ""},
      {"[]:80", ""},
      {"h:", ""},
      {"h:0", ""},
      {"h:65536", ""},
      {"h:123456", ""},
      {"h:+80", ""},
      {"h:8o", ""},
      {"h:80:80", ""},
      {"::1", ""},
      {"[::1", ""},
      {"[::1]x", ""},
      {"[::1]:", ""},
      {"[[]", ""},
      {"[[::1]]", ""},
      {"x]:80", ""},
  };
  for (const Case& c : cases) {
    std::optional<HostPort> parsed = parseHostPort(c.text);
    // The port is printed from its number, so "h:00080" shows as "h|80". A refusal shows as an
    // empty string, which no accepted text can produce, because the "|" is present in each of
    // those.
    std::string shown = parsed ? std::string(parsed->host) + "|" +
                                     (parsed->port ? std::to_string(*parsed->port) : std::string("-"))
                               : "";
    EXPECT_EQ(shown, c.expected) << '"' << c.text << '"';
  }
}

TEST(HostPort, BracketsIpv6LiteralsWhenPrinted) {
  EXPECT_EQ(formatHostPort("127.0.0.1", 80), "127.0.0.1:80");
  EXPECT_EQ(formatHostPort("localhost", 28215), "localhost:28215");
  EXPECT_EQ(formatHostPort("::", 1), "[::]:1");
  EXPECT_EQ(formatHostPort("::ffff:127.0.0.1", 8080), "[::ffff:127.0.0.1]:8080");
}

}  // namespace
}  // namespace tidecaster
