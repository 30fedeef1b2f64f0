/*
 * Runs the HTTP client against scripted local servers. It covers a plain GET and its headers, a
 * form POST with its cookies, length clamping, refusal of addresses it will not send, escaping on
 * the request line, failure reasons and the cut flag. Every test calls Connect with a URL,
 * requests the path, reads headers, cookies or the body, and then calls Close. The fixture server
 * answers /huge with an oversized length, a POST with its body and two cookies, and anything else
 * with "page " and the target.
 */
#include "webengine/transport/w3c_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/scripted_http_server.h"

namespace {

using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

constexpr char kAgent[] = "Mozilla/4.0 (compatible; )";

// Reads until Read returns 0, collecting the whole body.
std::string ReadBody(WebjobServiceImpl& c) {
  std::string all;
  char block[1024];
  while (std::uint32_t n = c.Read(block, sizeof block)) all.append(block, n);
  return all;
}

class W3ClientTest : public ::testing::Test {
 protected:
  ScriptedHttpServer server{[](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.target == "/huge") {
      // The stated length exceeds 32 bits, while only three body bytes follow.
      w.Send("HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc");
    } else if (r.method == "POST") {
      w.Respond(200, "posted:" + r.body, {"Set-Cookie: a=1", "Set-Cookie: b=2"});
    } else {
      w.Respond(200, "page " + r.target);
    }
  }};
  w3cclient client;
};

TEST_F(W3ClientTest, GetReadsHeadersLengthAndBodyThenConnectsAgain) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(client.Connect(server.Url("/dir/page.html?p=2").c_str(), nullptr, nullptr, kAgent));
    EXPECT_EQ(client.RequestPath(), "/dir/page.html?p=2");
    ASSERT_TRUE(client.Request(client.RequestPath().c_str(), 0, "http://ref.example/"));
    char headers[1024] = {};
    std::uint32_t n = client.RawHeaders(headers, sizeof headers);
    EXPECT_EQ(n, std::strlen(headers));
    EXPECT_EQ(std::string(headers).rfind("HTTP/1.0 200", 0), 0u);
    // 23 is the length of "page /dir/page.html?p=2": 5 + 18 bytes.
    EXPECT_EQ(client.ContentLength(), 23u);
    EXPECT_EQ(ReadBody(client), "page /dir/page.html?p=2");
    client.Close();
  }
  // The referer passed to Request is sent as a header.
  EXPECT_EQ(server.requests().back().header("referer"), "http://ref.example/");
}

TEST_F(W3ClientTest, HeadersThatDoNotFitLeaveTheBufferUntouched) {
  ASSERT_TRUE(client.Connect(server.Url("/x").c_str(), nullptr, nullptr, kAgent));
  ASSERT_TRUE(client.Request("/x", 0, nullptr));
  char small[16];
  std::memset(small, '#', sizeof small);
  // The headers do not fit in 16 bytes, so 0 comes back and no byte is written.
  EXPECT_EQ(client.RawHeaders(small, sizeof small), 0u);
  EXPECT_EQ(std::string(small, sizeof small), std::string(16, '#'));
  client.Close();
}

TEST_F(W3ClientTest, FormPostSendsTheArgumentsAndReadsEachSetCookie) {
  ASSERT_TRUE(client.Connect(server.Url("/login").c_str(), nullptr, nullptr, kAgent));
  client.ClearPostArgs();
  client.AddPostArg("<[*]>", "");
  // A mode of 1 sends the added arguments as a form POST.
  ASSERT_TRUE(client.Request("/login", 1, nullptr));
  char cookie[64] = {};
  // Each Set-Cookie is fetched by index and returns its length; an index past the last one returns
  // 0.
  EXPECT_EQ(client.QuerySetCookie(cookie, sizeof cookie, 0), 3u);
  EXPECT_STREQ(cookie, "a=1");
  EXPECT_EQ(client.QuerySetCookie(cookie, sizeof cookie, 1), 3u);
  EXPECT_STREQ(cookie, "b=2");
  EXPECT_EQ(client.QuerySetCookie(cookie, sizeof cookie, 2), 0u);
  EXPECT_EQ(ReadBody(client), "posted:<[*]>=");
  ReceivedRequest r = server.requests().back();
  EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
  client.Close();
}

TEST_F(W3ClientTest, AStatedLengthOfFourGigabytesOrMoreIsClamped) {
  ASSERT_TRUE(client.Connect(server.Url("/huge").c_str(), nullptr, nullptr, kAgent));
  ASSERT_TRUE(client.Request("/huge", 0, nullptr));
  // 99999999999 is above 4294967295, so the length is clamped to the 32-bit maximum.
  EXPECT_EQ(client.ContentLength(), 0xFFFFFFFFu);
  client.Close();
}

TEST_F(W3ClientTest, RefusesAddressesItCannotSendSafely) {
  // A port above 65535 and a space in the host are refused at Connect.
  EXPECT_FALSE(client.Connect("http://127.0.0.1:99999/", nullptr, nullptr, kAgent));
  EXPECT_FALSE(client.Connect("http://bad host/", nullptr, nullptr, kAgent));
  // Each part of an address holds at most 1023 characters.
  struct Part {
    std::string url;
    bool fits;
  } parts[] = {
      {"http://" + std::string(1023, 'h') + "/", true},
      {"http://" + std::string(1024, 'h') + "/", false},
      {"http://127.0.0.1/" + std::string(1022, 'p'), true},
      {"http://127.0.0.1/" + std::string(1023, 'p'), false},
      {"http://" + std::string(1023, 'u') + ":pw@127.0.0.1/", true},
      {"http://" + std::string(1024, 'u') + ":pw@127.0.0.1/", false},
  };
  // The path counts its leading slash, so "/" plus 1022 characters is the 1023 that still fits.
  for (const Part& p : parts) {
    EXPECT_EQ(client.Connect(p.url.c_str(), nullptr, nullptr, kAgent), p.fits) << p.url.size();
    client.Close();
  }
  // An FTP address connects but has no requests.
  ASSERT_TRUE(client.Connect("ftp://127.0.0.1/x", nullptr, nullptr, kAgent));
  EXPECT_FALSE(client.Request("/x", 0, nullptr));
  char b[8];
  // Read returns nothing after the refused request.
  EXPECT_EQ(client.Read(b, sizeof b), 0u);
  client.Close();
}

TEST(W3ClientIpv6, AnIpv6LiteralIsFetchedFromItsHostAndPort) {
  ScriptedHttpServer v6([](const ReceivedRequest& r, ReplyWriter& w) {
    w.Respond(200, "v6 " + r.target + " " + r.header("host"));
  }, ScriptedHttpServer::Loopback::v6);
  w3cclient client;
  ASSERT_TRUE(client.Connect(v6.Url("/a.html?x=1").c_str(), nullptr, nullptr, kAgent));
  ASSERT_TRUE(client.Request(client.RequestPath().c_str(), 0, nullptr));
  // The Host header carries the literal in brackets, followed by the server's port.
  EXPECT_EQ(ReadBody(client), "v6 /a.html?x=1 [::1]:" + std::to_string(v6.port()));
  client.Close();
  // Brackets around anything but an IPv6 address are no host.
  EXPECT_FALSE(client.Connect("http://[a/b]:80/", nullptr, nullptr, kAgent));
  // An unclosed bracket is refused too.
  EXPECT_FALSE(client.Connect("http://[::1/", nullptr, nullptr, kAgent));
}

TEST_F(W3ClientTest, SchemesCompareWithoutCaseAndAQueryAtSignKeepsTheHost) {
  std::string url = server.Url("/r?u=@evil.example/x");
  // An upper-cased scheme still connects, and the at-sign in the query does not change the host
  // the request reaches.
  url.replace(0, 4, "HTTP");
  ASSERT_TRUE(client.Connect(url.c_str(), nullptr, nullptr, kAgent));
  ASSERT_TRUE(client.Request(client.RequestPath().c_str(), 0, nullptr));
  EXPECT_EQ(ReadBody(client), "page /r?u=@evil.example/x");
  client.Close();
}

TEST_F(W3ClientTest, PathsWithSpacesAndOtherBytesAreEscapedOnTheRequestLine) {
  ASSERT_TRUE(client.Connect(server.Url("/a b/图.jpg?q=%41").c_str(), nullptr, nullptr, kAgent));
  ASSERT_TRUE(client.Request(client.RequestPath().c_str(), 0, nullptr));
  // A space becomes %20 and each UTF-8 byte of the character becomes its own %XX, while an
  // existing %41 stays.
  EXPECT_EQ(server.requests().back().target, "/a%20b/%E5%9B%BE.jpg?q=%41");
  client.Close();
  ASSERT_TRUE(client.Connect(server.Url("/x\"<>\\^`{|}y~%").c_str(), nullptr, nullptr, kAgent));
  ASSERT_TRUE(client.Request(client.RequestPath().c_str(), 0, nullptr));
  // Quotes, angle brackets, backslash, caret, backtick, braces and the bar are escaped, while ~
  // and a lone % pass through.
  EXPECT_EQ(server.requests().back().target, "/x%22%3C%3E%5C%5E%60%7B%7C%7Dy~%");
  client.Close();
}

// A request that reaches no answer says why in words a user reads; an answer, however bad,
// and a stop say nothing of the kind.
TEST(W3ClientReach, ARequestThatReachesNoAnswerSaysWhy) {
  ScriptedHttpServer silent([](const ReceivedRequest&, ReplyWriter& w) { w.StallUntilReleased(); });
  ScriptedHttpServer failing([](const ReceivedRequest&, ReplyWriter& w) { w.Respond(503, "busy"); });
  const struct Case {
    const char* name;
    std::string url;
    bool answered;
    const char* why;
  } cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(tess_test::FreeLoopbackPort()) + "/p.jpg", false,
       "Cannot connect (connection refused)"},
      {"connected, no answer", silent.Url("/p.jpg"), false, "No answer (timed out)"},
      {"an error status is an answer", failing.Url("/p.jpg"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w3cclient client;
    // Short timeouts let the silent server's stall end the request quickly.
    client.SetTimeouts(300, 300, 300);
    ASSERT_TRUE(client.Connect(c.url.c_str(), nullptr, nullptr, kAgent));
    EXPECT_EQ(client.Request(client.RequestPath().c_str(), 0, nullptr), c.answered);
    EXPECT_EQ(client.ReachFailure(), c.why);
    client.Close();
    EXPECT_EQ(client.ReachFailure(), c.why) << "the reason outlives the close that follows a failure";
  }
  // Releases the reply that the silent server stalled.
  silent.Release();
}

TEST_F(W3ClientTest, ARequestFailsWhileTheCutFlagIsUp) {
  ASSERT_TRUE(client.Connect(server.Url("/x").c_str(), nullptr, nullptr, kAgent));
  JobCutFlag = 1;
  EXPECT_FALSE(client.Request("/x", 0, nullptr));
  // JobCutFlag is global, so it is lowered again before anything else runs.
  JobCutFlag = 0;
  char b[8];
  EXPECT_EQ(client.Read(b, sizeof b), 0u);
  client.Close();
}

}  // namespace

// A host is a name of letters, digits, "-", "." and "_", or an IPv6 literal; the literal is
// parsed only for a host that is no such name, so both kinds and their mixtures are here.
TEST(W3AddressRefusal, TakesNamesAndIpv6LiteralsAndNothingElseAsAHost) {
  struct Case {
    const char* url;
    const char* why;
  } cases[] = {
      {"http://a.b-c_d.example/x", ""},
      {"https://127.0.0.1:8080/", ""},
      {"http://[::1]:80/", ""},
      {"http://[fe80::1]/p", ""},
      {"http://[::ffff:127.0.0.1]/", ""},
      {"http://[a:b]/", "no host name"},
      {"http://[::g]/", "no host name"},
      {"http://[]/", "no host name"},
      {"http://bad host/", "no host name"},
      {"http://a%41/", "no host name"},
      {"htp://a/", "only http and https are fetched"},
  };
  // An empty reason means the address is accepted.
  for (const Case& c : cases) EXPECT_EQ(W3AddressRefusal(c.url), c.why) << c.url;
}
