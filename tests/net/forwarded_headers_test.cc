#include "net/forwarded_headers.h"

#include <gtest/gtest.h>

namespace tidecaster {
namespace {

struct Case {
  std::string peer;
  std::vector<std::pair<std::string, std::string>> headers;
  // client scheme secure name port; the client ends in "?" when the headers
  // name no usable one
  std::string expected;
};

std::string apply(const Case& c) {
  HttpRequest request;
  request.peerAddress = c.peer;
  for (const auto& [name, value] : c.headers) request.headers.add(name, value);
  applyForwardedHeaders(request, "127.0.0.1", 28215);
  return request.clientAddress + (request.clientUnknown ? "?" : "") + " " + request.scheme + " " + (request.secure ? "secure" : "plain") + " " +
         request.serverName + " " + std::to_string(request.serverPort);
}

TEST(ForwardedHeaders, AppliesProxyHeaders) {
  const Case cases[] = {
      {"127.0.0.1", {}, "127.0.0.1 http plain 127.0.0.1 28215"},
      {"127.0.0.1", {{"Host", "localhost:28215"}}, "127.0.0.1 http plain localhost 28215"},
      {"127.0.0.1", {{"Host", "example.com"}}, "127.0.0.1 http plain example.com 80"},
      {"::1", {{"Host", "[::1]:8080"}}, "::1 http plain ::1 8080"},
      {"127.0.0.1",
       {{"Host", "127.0.0.1:28215"}, {"X-Forwarded-For", "203.0.113.9, 198.51.100.7"},
        {"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "admin.example"}},
       "198.51.100.7 https secure admin.example 443"},
      {"10.1.2.3", {{"X-Forwarded-Host", "admin.example:8443"}, {"X-Forwarded-Proto", "HTTPS"}},
       "10.1.2.3 https secure admin.example 8443"},
      {"192.168.0.2", {{"Host", "x"}, {"X-Forwarded-Port", "9000"}}, "192.168.0.2 http plain x 9000"},
      {"172.16.0.1", {{"Host", "x"}, {"X-Proxied-Https", "on"}}, "172.16.0.1 https secure x 443"},
      {"127.0.0.1",
       {{"Forwarded", "for=192.0.2.60;proto=https;host=a.example, for=\"[2001:db8::1]:4711\""}},
       "2001:db8::1 https secure a.example 443"},
      {"127.0.0.1", {{"Forwarded", "for=unknown"}, {"Host", "h:1"}}, "127.0.0.1? http plain h 1"},
      // Two elements, in one header or two: the first proto and host, the
      // last address.
      {"127.0.0.1", {{"Forwarded", "proto=https;for=192.0.2.1;host=a, proto=http;for=192.0.2.2;host=b"}},
       "192.0.2.2 https secure a 443"},
      {"127.0.0.1", {{"Forwarded", "proto=https;for=192.0.2.1"}, {"Forwarded", "proto=http;for=192.0.2.2"}, {"Host", "h"}},
       "192.0.2.2 https secure h 443"},
      // A malformed Host is kept whole, so that no Origin matches it.
      {"127.0.0.1", {{"Host", "h:x"}}, "127.0.0.1 http plain h:x 80"},
      {"127.0.0.1", {{"Host", "[::1]:8080"}, {"X-Forwarded-For", "[2001:db8::7]:99, ::ffff:192.0.2.9"}},
       "192.0.2.9 http plain ::1 8080"},
      {"127.0.0.1", {{"X-Forwarded-For", "not-an-address"}, {"Host", "h"}}, "127.0.0.1? http plain h 80"},
      // A public peer cannot choose its client address.
      {"203.0.113.5", {{"X-Forwarded-For", "1.2.3.4"}, {"Host", "h"}}, "203.0.113.5 http plain h 80"},
      {"203.0.113.5", {{"Forwarded", "for=unknown"}, {"Host", "h"}}, "203.0.113.5 http plain h 80"},
      {"::ffff:10.0.0.1", {{"X-Forwarded-For", "1.2.3.4"}, {"Host", "h"}}, "1.2.3.4 http plain h 80"},
      // Nor can an IPv6 form that carries a loopback or private address.
      {"2002:7f00:1::1", {{"X-Forwarded-For", "1.2.3.4"}, {"Host", "h"}}, "2002:7f00:1::1 http plain h 80"},
      {"64:ff9b::a00:1", {{"X-Forwarded-For", "1.2.3.4"}, {"Host", "h"}}, "64:ff9b::a00:1 http plain h 80"},
      {"::a00:1", {{"Forwarded", "for=1.2.3.4"}, {"Host", "h"}}, "::a00:1 http plain h 80"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply(c), c.expected) << c.peer;
}

// A proxy that writes one of the two headers passes the other on as the
// client sent it, and writes its own entry last. So the client is the nearest
// entry of each, only when both agree, and only when that entry is an address:
// otherwise it is unknown, and the address the rest of the program sees is the
// peer's. Headers that name no one leave the peer as the client.
TEST(ForwardedHeaders, TakesTheClientOnlyFromTheNearestEntryBothHeadersAgreeOn) {
  const Case cases[] = {
      // A client's Forwarded beside the X-Forwarded-For its proxy appended.
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.7"}, {"X-Forwarded-For", "203.0.113.5"}},
       "127.0.0.1? http plain 127.0.0.1 28215"},
      {"10.0.0.5", {{"X-Forwarded-For", "203.0.113.5"}, {"Forwarded", "for=\"[2001:db8::1]\""}},
       "10.0.0.5? http plain 127.0.0.1 28215"},
      // And the other way round: a forged X-Forwarded-For beside a Forwarded.
      {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.7"}, {"Forwarded", "for=203.0.113.5;proto=https"}},
       "127.0.0.1? https secure 127.0.0.1 28215"},
      // Both naming one client, in any spelling, agree.
      {"127.0.0.1", {{"Forwarded", "for=\"203.0.113.5:4711\""}, {"X-Forwarded-For", "198.51.100.7, 203.0.113.5"}},
       "203.0.113.5 http plain 127.0.0.1 28215"},
      {"127.0.0.1", {{"Forwarded", "for=\"[2001:DB8:0::1]\""}, {"X-Forwarded-For", "[2001:db8::1]:80"}},
       "2001:db8::1 http plain 127.0.0.1 28215"},
      // The nearest entry is no address: an earlier one, perhaps the
      // client's, is not taken instead.
      {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.7, unknown"}}, "127.0.0.1? http plain 127.0.0.1 28215"},
      {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.7"}, {"X-Forwarded-For", "_hidden"}},
       "127.0.0.1? http plain 127.0.0.1 28215"},
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.7, for=_hidden"}}, "127.0.0.1? http plain 127.0.0.1 28215"},
      {"127.0.0.1", {{"Forwarded", "for=unknown"}, {"X-Forwarded-For", "203.0.113.5"}},
       "127.0.0.1? http plain 127.0.0.1 28215"},
      {"::1", {{"Forwarded", "for="}, {"X-Forwarded-For", "203.0.113.5"}}, "::1? http plain 127.0.0.1 28215"},
      // A comma inside quotes splits too, so a client's quote cannot hide the
      // entry its proxy appends to the same header.
      {"127.0.0.1", {{"Forwarded", "for=\"198.51.100.7, for=203.0.113.5\""}, {"X-Forwarded-For", "203.0.113.5"}},
       "127.0.0.1? http plain 127.0.0.1 28215"},
      {"127.0.0.1", {{"Forwarded", "for=\"_x, for=203.0.113.5"}}, "203.0.113.5 http plain 127.0.0.1 28215"},
      // A nearest element without "for" names no one: the other header decides.
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.7, proto=https"}, {"X-Forwarded-For", "203.0.113.5"}},
       "203.0.113.5 https secure 127.0.0.1 28215"},
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.7, proto=https"}}, "127.0.0.1 https secure 127.0.0.1 28215"},
      // Empty headers name no one either.
      {"127.0.0.1", {{"Forwarded", ""}, {"X-Forwarded-For", " , 203.0.113.5 ,"}},
       "203.0.113.5 http plain 127.0.0.1 28215"},
  };
  for (const Case& c : cases) {
    std::string headers;
    for (const auto& [name, value] : c.headers) headers += name + ": " + value + "; ";
    EXPECT_EQ(apply(c), c.expected) << headers;
  }
}

}  // namespace
}  // namespace tidecaster
