/*
 * Checks how references are parsed, resolved against a base, normalised and compared, with tables
 * of literal inputs and expected texts. The parse table flattens each result into one string with
 * components(), so one comparison covers every part and still tells an absent part from an empty
 * one. Malformed inputs must throw instead of giving a partly filled value, and resolution and
 * normalisation are judged by their toString() form.
 */
#include "core/uri.h"

#include <gtest/gtest.h>

namespace tidecaster {
namespace {

// An absent part prints as "-" and a present one in angle brackets, while the port is a bare
// number, -1 for none. So "---1" after the authority reads as no user information, no host and
// port -1, and "#" ends in "-<>": no query, but an empty fragment.
std::string components(const Uri& u) {
  auto show = [](const std::optional<std::string>& v) { return v ? "<" + *v + ">" : std::string("-"); };
  return show(u.scheme) + show(u.authority) + show(u.userInfo) + show(u.host) + std::to_string(u.port) + "<" +
         u.path + ">" + show(u.query) + show(u.fragment);
}

TEST(Uri, ParsesComponents) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An authority that does not read as host and port is kept as text, with no host and port -1.
  // The port 999999999 is accepted, but 9999999999 exceeds a 32-bit int and costs the host as
  // well, while "host:" with nothing after the colon keeps its host.
  const Case cases[] = {
      {"http://example.com/feed.xml", "<http><example.com>-<example.com>-1</feed.xml>--"},
      {"HTTPS://user:pw@Example.COM:8443/a%20b?q=1&r#frag",
       "<HTTPS><user:pw@Example.COM:8443><user:pw><Example.COM>8443</a%20b><q=1&r><frag>"},
      {"http://[::1]:28215/", "<http><[::1]:28215>-<[::1]>28215</>--"},
      {"http://127.0.0.1", "<http><127.0.0.1>-<127.0.0.1>-1<>--"},
      {"http://host:/x", "<http><host:>-<host>-1</x>--"},
      {"http://a_b.example/", "<http><a_b.example>-<a_b.example>-1</>--"},
      {"http://1.2.3.999/", "<http><1.2.3.999>---1</>--"},  // registry name: no host
      {"http://1.2.3.256/", "<http><1.2.3.256>---1</>--"},
      {"http://1.2.3.255/", "<http><1.2.3.255>-<1.2.3.255>-1</>--"},
      {"http://host:99999999999/", "<http><host:99999999999>---1</>--"},
      {"http://host:9999999999/", "<http><host:9999999999>---1</>--"},
      {"http://host:999999999/", "<http><host:999999999>-<host>999999999</>--"},
      {"//cdn.example/x.png", "-<cdn.example>-<cdn.example>-1</x.png>--"},
      {"../icon.png?v=2", "-----1<../icon.png><v=2>-"},
      {"#", "-----1<>-<>"},
      {"http://?q", "<http><>---1<><q>-"},
      {"file:///etc/x", "<file><>---1</etc/x>--"},
      {"", "-----1<>--"},
      {"http://example.com/caf\xc3\xa9", "<http><example.com>-<example.com>-1</caf\xc3\xa9>--"},
  };
  for (const Case& c : cases) EXPECT_EQ(components(Uri::parse(c.text)), c.expected) << c.text;
  // No slash follows the scheme, so the rest is not split into authority and path, and there is no
  // host even though the text contains "b.example".
  Uri mail = Uri::parse("mailto:a@b.example");
  EXPECT_TRUE(mail.isOpaque());
  EXPECT_FALSE(mail.host);
}

TEST(Uri, RefusesMalformedReferences) {
  const char* cases[] = {"http://ex ample.com/",  "http://example.com/a b", "1http://x",
                         ":x",                    "http:",                  "http://x/%zz",
                         "http://x/%4",           "http://x/a#b#c",         "http://[::1/",
                         "http://x/[y]",          "http://[12345::]/",      "http://a]b/"};
  for (const char* text : cases) EXPECT_THROW(Uri::parse(text), UriSyntaxError) << text;
}

TEST(Uri, ResolvesReferencesAgainstABase) {
  // The last segment "d;p" is dropped before a relative path is joined: "../g" then also removes
  // "c" and gives /b/g. "?y" drops that segment too, but "#s" alone keeps the whole path and
  // query.
  Uri base = Uri::parse("http://a/b/c/d;p?q");
  struct Case {
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},       {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},            {"//g", "http://g"},             {"?y", "http://a/b/c/?y"},
      {"g?y", "http://a/b/c/g?y"},     {"#s", "http://a/b/c/d;p?q#s"},  {"g#s", "http://a/b/c/g#s"},
      {"..", "http://a/b/"},           {"../g", "http://a/b/g"},        {"../..", "http://a/"},
      {"../../g", "http://a/g"},       {"g;x=1/../y", "http://a/b/c/y"}, {"https://x/y", "https://x/y"},
      {"favicon.ico", "http://a/b/c/favicon.ico"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base.resolve(Uri::parse(c.reference)).toString(), c.expected) << c.reference;
  }
  // The base has an empty path, so the slash between host and name has to be supplied.
  EXPECT_EQ(Uri::parse("http://host").resolve(Uri::parse("x.png")).toString(), "http://host/x.png");
}

TEST(Uri, NormalisesAndComparesByValue) {
  EXPECT_EQ(Uri::parse("http://h/a/./b/../c/").normalize().toString(), "http://h/a/c/");
  // "a" cancels the first ".."; the second has nothing left to remove and must stay, or the
  // relative path would change its meaning.
  EXPECT_EQ(Uri::parse("a/../../b").normalize().toString(), "../b");
  // Letter case is ignored in the scheme, the host and the hex digits of an escape, but counts in
  // the rest of the path, as the next check shows.
  EXPECT_EQ(Uri::parse("HTTP://EXAMPLE.com/a%2f"), Uri::parse("http://example.COM/a%2F"));
  EXPECT_FALSE(Uri::parse("http://h/A") == Uri::parse("http://h/a"));
  EXPECT_FALSE(Uri::parse("http://h:81/") == Uri::parse("http://h/"));
  EXPECT_EQ(Uri::parse("/a%20b%C3%A9").decodedPath(), "/a b\xc3\xa9");
}

}  // namespace
}  // namespace tidecaster
