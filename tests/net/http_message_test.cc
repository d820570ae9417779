// Reading cookies from a request's Cookie fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_message.h"

namespace tidecaster {
namespace {

HttpRequest withCookieFields(const std::vector<std::string>& fields) {
  HttpRequest request;
  request.headers.add("Host", "tc.example");
  for (const std::string& field : fields) request.headers.add("Cookie", field);
  return request;
}

// Every value of a name comes back in the order sent, across fields; the
// first of them is what cookie() answers.
TEST(HttpRequestCookies, ReadsEveryValueOfANameInOrder) {
  struct Case {
    std::vector<std::string> fields;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {{}, {}},
      {{"other=1"}, {}},
      {{"tdc_session=a"}, {"a"}},
      {{"tdc_session=stray; tdc_session=ours"}, {"stray", "ours"}},
      {{"x=1;tdc_session=a;  tdc_session = \"b\" ;y=2"}, {"a", "b"}},
      {{"tdc_session=a", "lang=en; tdc_session=b"}, {"a", "b"}},
      {{"TDC_SESSION=a; tdc_sessions=b; xtdc_session=c; tdc_session"}, {}},
      {{"tdc_session=; tdc_session=a=b"}, {"", "a=b"}},
  };
  for (const Case& c : cases) {
    HttpRequest request = withCookieFields(c.fields);
    std::string trace;
    for (const std::string& field : c.fields) trace += "[" + field + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(request.cookies("tdc_session"), c.values);
    std::optional<std::string> first;
    if (!c.values.empty()) first = c.values.front();
    EXPECT_EQ(request.cookie("tdc_session"), first);
  }
}

}  // namespace
}  // namespace tidecaster
