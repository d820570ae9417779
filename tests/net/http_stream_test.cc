/*
 * Runs the streaming interface of the HTTP client against the local test server. Each test opens a
 * stream, which returns once the final head is in, then pulls the body with read until that gives
 * false. Two limits are kept apart: the duration passed to open bounds the wait for the head,
 * while the request's own timeout also covers the body. The fixture builds a new server and client
 * for each test, so the request and close counts waited for start afresh.
 */
#include <future>
#include <thread>

#include "net/http_client.h"
#include "net_test_support.h"

namespace tidecaster::testing {
namespace {

using namespace std::chrono_literals;

// Reads the whole body in chunks of at most max bytes.
std::string readAll(HttpClient::Stream& stream, std::size_t max) {
  std::string body;
  // Relies on read appending to body: with max 3, "done" takes at least two reads that build up in
  // the same string.
  while (stream.read(body, max)) {
  }
  return body;
}

using HttpStreamTest = HttpClientTest;

TEST_F(HttpStreamTest, ReadsTheBodyInChunks) {
  HttpClient::Stream stream = client.open(get("/fixed/1048576"), 20s);
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.head().header("Content-Length"), "1048576");
  std::string body;
  ASSERT_TRUE(stream.read(body, 10));
  EXPECT_EQ(body.size(), 10u);
  // The unread body stops the transfer until the reader catches up.
  std::this_thread::sleep_for(100ms);
  // readAll starts from an empty string, so its result is added behind the 10 bytes already read;
  // the other 1048566 complete the pattern.
  body += readAll(stream, 8192);
  EXPECT_EQ(body, pattern(1048576));
  EXPECT_FALSE(stream.read(body, 8192));
}

TEST_F(HttpStreamTest, FollowsRedirectsAndGivesTheFinalHead) {
  // Passes through /redirect/1 to /redirect/0. The redirect heads declare bodies that are never
  // sent, so waiting for those would hold up the open.
  HttpClient::Stream stream = client.open(get("/redirect/2"), 20s);
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.head().finalUrl, server.url("/redirect/0"));
  EXPECT_EQ(readAll(stream, 3), "done");

  HttpClient::Stream missing = client.open(get("/headers"), 20s);
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.head().header("X-Twice"), "first");
}

TEST_F(HttpStreamTest, ClosingAbandonsTheUnreadRest) {
  HttpClient::Stream stream = client.open(get("/partial"), 20s);
  std::string body;
  ASSERT_TRUE(stream.read(body, 8192));
  EXPECT_EQ(body, "0123456789");
  stream.close();
  EXPECT_FALSE(stream.read(body, 8192));
  EXPECT_TRUE(server.waitForClientCloses(1));
}

TEST_F(HttpStreamTest, GivesUpWhenTheHeadDoesNotArrive) {
  try {
    client.open(get("/stall"), 200ms);
    // Reached only if open returns. ExchangeError is caught apart from TimeoutError because a late
    // head must surface as the plain timeout, not wrapped as a failed exchange.
    ADD_FAILURE() << "opened";
  } catch (const ExchangeError&) {
    ADD_FAILURE() << "the exchange itself failed";
  } catch (const TimeoutError& e) {
    EXPECT_FALSE(e.message());
  }
  EXPECT_TRUE(server.waitForClientCloses(1));
}

TEST_F(HttpStreamTest, TheTotalTimeoutCoversTheBody) {
  HttpClient::Stream stream = client.open(get("/partial", 300ms), 20s);
  std::string body;
  // The head arrives well within 20s, so it is the request's 300 ms that run out, during a read
  // after the first ten bytes.
  ExchangeError failure = exchangeFailure([&] { readAll(stream, 8192); });
  EXPECT_EQ(failure.message(), "TimeoutError: Total timeout 300 ms elapsed");
  EXPECT_FALSE(stream.read(body, 8192));
}

TEST_F(HttpStreamTest, StopRequestEndsAWaitingRead) {
  std::stop_source stop;
  HttpClient::Stream stream = client.open(get("/partial"), 20s, stop.get_token());
  auto reading = std::async(std::launch::async, [&] {
    std::string body;
    try {
      readAll(stream, 8192);
      return std::string("returned");
    } catch (const InterruptedError&) {
      return std::string("interrupted");
    }
  });
  // Still blocked after 100 ms, which shows that the stop, not the end of the body, ends the read.
  EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reading.get(), "interrupted");
  EXPECT_TRUE(server.waitForClientCloses(1));
}

TEST_F(HttpStreamTest, FailsToOpenOnNetworkFailureAndStop) {
  ClientRequest refused;
  refused.url = "ftp://127.0.0.1/";
  EXPECT_STREQ(exchangeFailure([&] { client.open(refused, 20s); }).cause().typeName(), "IoError");

  std::stop_source stop;
  auto opening =
      std::async(std::launch::async, [&] { client.open(get("/stall"), 20s, stop.get_token()); });
  // Stopping only after the request has reached the server makes the stop hit an open that is
  // waiting for its head, not one yet to start.
  ASSERT_TRUE(server.waitForRequests(1));
  stop.request_stop();
  ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(opening.get(), InterruptedError);
}

}  // namespace
}  // namespace tidecaster::testing
