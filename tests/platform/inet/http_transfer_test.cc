/*
 * Runs HttpTransfer against local scripted servers that build each answer by hand and record every
 * request with its method, target, version, headers, body and the number of the connection it came
 * on. A test fills an HttpRequestSpec, calls Start, which gives the final status and headers or
 * fails, then pulls the body with Read until it returns 0, and judges Error, Failed and what the
 * servers saw. The cookie store and the trusted certificate bundle belong to the whole process, so
 * cookie tests clear the store before and after. Connection reuse shows in the recorded connection
 * numbers.
 */
#include "platform/inet/http_transfer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/inet/http_share.h"
#include "support/fake_clock.h"
#include "support/http_replies.h"
#include "support/nginx_server.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace {

using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

// Read returns 0 both at the end of the body and after a failure, so the result alone does not
// tell them apart; callers check Failed or Error for that. One buffer of `block` bytes is reused
// for every call.
std::string ReadAll(HttpTransfer& t, std::size_t block = 1024) {
  std::string out(block, '\0'), all;
  while (std::size_t n = t.Read(out.data(), block)) all.append(out.data(), n);
  return all;
}

// Sets only the address and a fixed agent; every other field keeps its default, and tests change
// the spec after this call.
HttpRequestSpec Get(const std::string& url) {
  HttpRequestSpec s;
  s.url = url;
  s.agent = "Mozilla/4.0 (compatible; )";
  return s;
}

// Byte i is 'a' + (i * 7 + i / 13) % 26; for example, i = 13 gives 92 % 26 = 14, so 'o'. Because
// of the i / 13 term, a block that is repeated, dropped or moved breaks the comparison.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

TEST(HttpTransfer, GetSendsTheRequestLineAndHeadersAndReadsTheWholeBodyInBlocks) {
  std::string body = Pattern(300000);
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Respond(200, body, {"X-Test: one"});
  });
  HttpTransfer t;
  // The spec is first built with a space in the path, then its address is replaced by the escaped
  // one; the server must receive only the escaped target.
  HttpRequestSpec spec = Get(server.Url("/a b/pic.jpg?x=1"));
  spec.url = server.Url("/a%20b/pic.jpg?x=1");
  spec.referrer = "http://example.invalid/page.html";
  // A 4096-byte buffer against a 300000-byte body makes the body pass through many buffer fills.
  spec.buffer_size = 4096;
  ASSERT_TRUE(t.Start(spec)) << t.Error();
  EXPECT_EQ(t.Status(), 200);
  EXPECT_EQ(t.ContentLength().value_or(0), body.size());
  // rfind with position 0 tests that the raw headers begin with the status line; the next line
  // checks that they end with the blank line.
  EXPECT_EQ(t.RawHeaders().rfind("HTTP/1.0 200", 0), 0u);
  EXPECT_NE(t.RawHeaders().find("X-Test: one\r\n"), std::string::npos);
  EXPECT_EQ(t.RawHeaders().substr(t.RawHeaders().size() - 4), "\r\n\r\n");
  EXPECT_EQ(ReadAll(t), body);
  // Once the body has ended, Read returns 0 without writing, even into a null buffer.
  EXPECT_EQ(t.Read(nullptr, 1024), 0u);

  ReceivedRequest r = server.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/a%20b/pic.jpg?x=1");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_EQ(r.header("user-agent"), "Mozilla/4.0 (compatible; )");
  EXPECT_EQ(r.header("referer"), "http://example.invalid/page.html");
  EXPECT_EQ(r.header("accept-encoding"), "gzip, deflate");
  // The spec has no user, so no Authorization header goes out.
  EXPECT_EQ(r.header("authorization"), "");
}

// Transfers one after another on a thread share a body buffer and the connections a server
// keeps: nothing of an earlier body, read to its end or left half-read, reaches a later one,
// and a connection is used again only after its answer was read whole.
TEST(HttpTransfer, ALaterTransferReadsOnlyItsOwnBody) {
  std::string big = Pattern(200000);
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    // Every answer keeps the connection open, so only the client decides whether a connection is
    // used again.
    w.Respond(200, r.target == "/big" ? big : "short one", {"Connection: keep-alive"});
    w.KeepOpen();
  });
  for (bool read_to_end : {true, false}) {
    SCOPED_TRACE(read_to_end ? "read to its end" : "left half-read");
    {
      HttpTransfer t;
      HttpRequestSpec spec = Get(server.Url("/big"));
      spec.buffer_size = 65536;
      ASSERT_TRUE(t.Start(spec)) << t.Error();
      if (read_to_end) {
        EXPECT_TRUE(ReadAll(t) == big);
      } else {
        char some[100];
        // Only 100 of the 200000 bytes are taken; the rest stays unread when t is destroyed.
        EXPECT_EQ(t.Read(some, sizeof some), sizeof some);
      }
    }
    HttpTransfer next;
    ASSERT_TRUE(next.Start(Get(server.Url("/small")))) << next.Error();
    EXPECT_EQ(ReadAll(next), "short one");
    std::vector<ReceivedRequest> seen = server.requests();
    ASSERT_GE(seen.size(), 2u);
    // The second-to-last request is this pass's /big.
    const ReceivedRequest& asked = seen[seen.size() - 2];
    const ReceivedRequest& small = seen.back();
    // After a half-read answer its leftover bytes are still on that connection, so /small must go
    // on a new one; otherwise they would be read as its answer.
    if (read_to_end) {
      EXPECT_EQ(small.connection, asked.connection);
    } else {
      EXPECT_NE(small.connection, asked.connection);
    }
  }
}

// A thread's transfers go one after another through one libcurl handle, reset between them.
// Nothing of a POST (its method, its body, the rest of an answer left half-read) reaches the
// GET after it, and every transfer keeps and sends the process's cookies: each once, with the
// value set last. The rounds run on a thread of their own, which frees its handles at its end,
// so a leak from a handle used again shows at the program's end.
TEST(HttpTransfer, ATransferAfterAPostOnTheSameThreadIsAPlainGet) {
  // The store is process-wide; cookies left by another test would show in the echoed Cookie
  // header.
  HttpClearCookies();
  const std::string answer = Pattern(200000);
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.method == "POST") {
      // Each POST sets sid to its own body, that is, the round number. Only round 0 sets lang, so
      // later rounds show that lang survives in the store.
      std::vector<std::string> head = {"Connection: keep-alive", "Set-Cookie: sid=" + r.body + "; Path=/"};
      if (r.body == "0") head.push_back("Set-Cookie: lang=en; Path=/");
      w.Respond(200, answer, head);
    } else {
      // A GET echoes its method, its Content-Length and body in brackets, and its Cookie header,
      // so a plain GET reads "GET [] [] " followed by the cookies.
      w.Respond(200, r.method + " [" + r.header("content-length") + "] [" + r.body + "] " + r.header("cookie"),
                {"Connection: keep-alive"});
    }
    w.KeepOpen();
  });
  constexpr int kRounds = 40;
  std::vector<std::string> got;
  std::thread rounds([&] {
    for (int i = 0; i < kRounds; ++i) {
      {
        HttpTransfer post;
        HttpRequestSpec spec = Get(server.Url("/login"));
        spec.post = true;
        spec.body = std::to_string(i);
        spec.headers.push_back("Content-Type: application/x-www-form-urlencoded");
        spec.buffer_size = 65536;
        // A failed start ends the thread early; the size check after the join reports it.
        if (!post.Start(spec)) return;
        // Even rounds read the POST's answer whole; odd rounds leave it at 100 bytes.
        if (i % 2 == 0) {
          ReadAll(post);
        } else {
          char some[100];
          post.Read(some, sizeof some);
        }
      }
      HttpTransfer get;
      if (!get.Start(Get(server.Url("/page")))) return;
      got.push_back(ReadAll(get));
    }
  });
  rounds.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    const std::string sid = "sid=" + std::to_string(i);
    // The cookie order is not fixed, so both orders are accepted. sid must hold this round's value
    // and appear once.
    EXPECT_TRUE(got[i] == "GET [] [] " + sid + "; lang=en" || got[i] == "GET [] [] lang=en; " + sid) << got[i];
  }
  std::vector<ReceivedRequest> seen = server.requests();
  // Exactly two requests per round: no request was sent again.
  ASSERT_EQ(seen.size(), 2u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(seen[2 * i].body, std::to_string(i));
    // The POST's Content-Type header from its spec must not be sent with the GET that follows it.
    EXPECT_EQ(seen[2 * i + 1].raw.find("Content-Type"), std::string::npos) << seen[2 * i + 1].raw;
  }
  HttpClearCookies();
}

// Requests ask to keep the connection; it is used again when the server's answer keeps it,
// and a new one is made when the answer or the version says it closes.
TEST(HttpTransfer, AConnectionIsUsedAgainOnlyWhileTheServerKeepsIt) {
  struct Case {
    const char* name;
    // The answer's length header is added after this head, from the body.
    std::string head;  // the answer's status line and headers before its length
    bool server_keeps;
    // The connection number of the fourth request; 1 means all four went on the first connection.
    int connections;   // for four transfers
  } cases[] = {
      {"HTTP/1.0 that keeps it", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n", true, 1},
      {"HTTP/1.1, kept by default", "HTTP/1.1 200 OK\r\n", true, 1},
      {"HTTP/1.1 that closes it", "HTTP/1.1 200 OK\r\nConnection: close\r\n", false, 4},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\n", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
      const std::string body = "body of " + r.target;
      // The answer is sent raw, so the status line and its Connection header are exactly those of
      // the case.
      w.Send(c.head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      // Without KeepOpen the server closes the connection after the answer.
      if (c.server_keeps) w.KeepOpen();
    });
    for (int i = 0; i < 4; ++i) {
      HttpTransfer t;
      const std::string path = "/" + std::to_string(i) + ".jpg";
      ASSERT_TRUE(t.Start(Get(server.Url(path)))) << t.Error();
      EXPECT_EQ(ReadAll(t), "body of " + path);
      EXPECT_FALSE(t.Failed());
    }
    std::vector<ReceivedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back().connection, c.connections);
    for (const ReceivedRequest& r : seen) {
      // Whatever the server answered, each request is HTTP/1.0 and asks to keep the connection.
      EXPECT_EQ(r.version, "HTTP/1.0");
      EXPECT_EQ(r.header("connection"), "keep-alive");
    }
  }
}

// A server may close a kept connection at any time; a request that meets the close gets its
// answer on a new connection.
TEST(HttpTransfer, ARequestOnAKeptConnectionTheServerDropsIsAnsweredOnANewOne) {
  struct Case {
    const char* name;
    bool reads_the_request;  // the server drops the connection after reading the request
  } cases[] = {{"dropped unanswered", true}, {"dropped before the request", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Pattern(5000);
    ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
      // The second request on the first connection is read, then the connection is closed with no
      // answer.
      if (r.target == "/second" && r.connection == 1) return;  // closes, no answer
      w.Respond(200, body, {"Connection: keep-alive"});
      // In the second case the server closes after /first, so the client meets the close when it
      // sends /second.
      if (c.reads_the_request || r.target != "/first") w.KeepOpen();
    });
    {
      HttpTransfer first;
      ASSERT_TRUE(first.Start(Get(server.Url("/first")))) << first.Error();
      EXPECT_EQ(ReadAll(first), body);
    }
    HttpTransfer second;
    ASSERT_TRUE(second.Start(Get(server.Url("/second")))) << second.Error();
    EXPECT_EQ(second.Status(), 200);
    EXPECT_EQ(ReadAll(second), body);
    EXPECT_FALSE(second.Failed());
    std::vector<ReceivedRequest> seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().target, "/second");
    // In both cases /second is finally answered on connection 2.
    EXPECT_EQ(seen.back().connection, 2);
  }
}

TEST(HttpTransfer, GetFollowsRedirectsAndReportsTheFinalHeadersOnly) {
  ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.target == "/old") w.Respond(302, "moved", {"Location: /new", "X-Hop: 1"});
    else w.Respond(200, "final body");
  });
  HttpTransfer t;
  ASSERT_TRUE(t.Start(Get(server.Url("/old"))));
  EXPECT_EQ(t.Status(), 200);
  // X-Hop came only with the 302, so its absence shows that the raw headers are those of the final
  // answer.
  EXPECT_EQ(t.RawHeaders().find("X-Hop"), std::string::npos);
  // 10 is the length of "final body".
  EXPECT_EQ(t.ContentLength().value_or(0), 10u);
  EXPECT_EQ(ReadAll(t), "final body");
}

// A 3xx answer with a Location is followed, from 300 to 399.
TEST(HttpTransfer, RedirectStatusesWithALocationAreFollowed) {
  // 300 and 399 are the ends of the range; 399 is no standard code and is still followed.
  for (int status : {300, 301, 302, 303, 307, 308, 399}) {
    SCOPED_TRACE(status);
    ScriptedHttpServer server([status](const ReceivedRequest& r, ReplyWriter& w) {
      if (r.target == "/old") w.Respond(status, "", {"Location: /new"});
      else w.Respond(200, "new");
    });
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(server.Url("/old"))));
    EXPECT_EQ(t.Status(), 200);
    EXPECT_EQ(ReadAll(t), "new");
  }
}

// /hop/N answers with a redirect to /hop/N-1 until /hop/0 answers with the page.
TEST(HttpTransfer, TenRedirectsAreFollowedAndAnEleventhFailsTheStart) {
  ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
    // The number after "/hop/" is the count of redirects left.
    const int n = std::stoi(r.target.substr(std::string("/hop/").size()));
    if (n == 0) w.Respond(200, "end");
    else w.Respond(302, "", {"Location: /hop/" + std::to_string(n - 1)});
  });
  HttpTransfer followed;
  ASSERT_TRUE(followed.Start(Get(server.Url("/hop/10"))));
  EXPECT_EQ(followed.Status(), 200);
  EXPECT_EQ(ReadAll(followed), "end");
  EXPECT_FALSE(followed.TooManyRedirects());
  HttpTransfer too_many;
  EXPECT_FALSE(too_many.Start(Get(server.Url("/hop/11"))));
  EXPECT_TRUE(too_many.TooManyRedirects());
  EXPECT_EQ(too_many.Error(), "too many redirects");
  // /hop/10 through /hop/0 make 11 requests; /hop/11 through /hop/1 make 11 more, and /hop/0 is
  // never asked for the second time.
  EXPECT_EQ(server.requests().size(), 11u + 11u) << "the eleventh redirect is not followed";
}

TEST(HttpTransfer, PostDoesNotFollowARedirectAndKeepsItsCookie) {
  HttpClearCookies();
  ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
    // The POST's answer is a redirect that also sets a cookie.
    if (r.method == "POST") w.Respond(302, "", {"Location: /home", "Set-Cookie: sid=42; Path=/"});
    else w.Respond(200, "cookie=" + r.header("cookie"));
  });
  HttpTransfer login;
  HttpRequestSpec post = Get(server.Url("/login"));
  post.post = true;
  post.body = "<[*]>=";
  // The body holds characters that URL encoding would change; the server must receive it as given.
  post.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  ASSERT_TRUE(login.Start(post));
  // The 302 stays the final status: a POST is not redirected.
  EXPECT_EQ(login.Status(), 302);
  ASSERT_EQ(login.SetCookies().size(), 1u);
  EXPECT_EQ(login.SetCookies()[0], "sid=42; Path=/");
  login.Close();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "<[*]>=");
  // No Expect header is sent with the POST.
  EXPECT_EQ(server.requests()[0].header("expect"), "");

  // Another transfer of the process carries the cookie.
  HttpTransfer later;
  ASSERT_TRUE(later.Start(Get(server.Url("/home"))));
  // The cookie set on the POST's answer is sent by a separate transfer.
  EXPECT_EQ(ReadAll(later), "cookie=sid=42");
  HttpClearCookies();
}

TEST(HttpTransfer, RefusesARedirectToAnotherScheme) {
  ScriptedHttpServer server([](const ReceivedRequest&, ReplyWriter& w) {
    // The redirect points to a file address, a scheme other than the one requested.
    w.Respond(301, "", {"Location: file:///etc/passwd"});
  });
  HttpTransfer t;
  EXPECT_FALSE(t.Start(Get(server.Url("/x"))));
  // After a failed start, Read returns 0 and writes nothing, even into a null buffer.
  EXPECT_EQ(t.Read(nullptr, 16), 0u);
}

TEST(HttpTransfer, ARefusedPortFailsTheStart) {
  HttpTransfer t;
  // The helper gives a loopback port on which the connection is refused.
  EXPECT_FALSE(t.Start(Get("http://127.0.0.1:" + std::to_string(tess_test::FreeLoopbackPort()) + "/")));
  EXPECT_FALSE(t.Error().empty());
  char b[8];
  EXPECT_EQ(t.Read(b, sizeof b), 0u);
}

TEST(HttpTransfer, ShortBodiesAndResetsEndTheBodyWithTheBytesThatCame) {
  struct Case {
    const char* name;
    bool reset;
  } cases[] = {{"closed early", false}, {"reset", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      // The header states 10000 bytes, but only 3000 are sent.
      w.Send("HTTP/1.0 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(3000, 'x'));
      if (c.reset) w.Reset();
    });
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(server.Url("/f"))));
    EXPECT_EQ(t.ContentLength().value_or(0), 10000u);
    std::string got = ReadAll(t);
    // A reset may discard bytes not yet read, so only an upper limit holds; an orderly close must
    // deliver all 3000.
    EXPECT_LE(got.size(), 3000u);
    if (!c.reset) {
      EXPECT_EQ(got.size(), 3000u);
    }
  }
}

TEST(HttpTransfer, AStalledPeerEndsTheWaitAfterTheReceiveTimeout) {
  ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
    // /head gets nothing at all; /body gets its head and 10 of its 100 stated bytes. Both then
    // stall.
    if (r.target == "/body") w.Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    w.StallUntilReleased();
  });
  HttpTransfer head_stall;
  HttpRequestSpec spec = Get(server.Url("/head"));
  spec.receive_timeout_ms = 200;
  // A time-out while the headers are awaited fails Start itself.
  EXPECT_FALSE(head_stall.Start(spec));
  EXPECT_EQ(head_stall.Error(), "timed out: nothing for 200 ms");

  HttpTransfer body_stall;
  spec.url = server.Url("/body");
  ASSERT_TRUE(body_stall.Start(spec));
  EXPECT_EQ(ReadAll(body_stall), "0123456789");
  // A time-out during the body ends the reading with the bytes that came and sets the reason.
  EXPECT_EQ(body_stall.Error(), "timed out: nothing for 200 ms");
  // Lets the stalled handlers end so the server can shut down.
  server.Release();
}

TEST(HttpTransfer, TheStopCheckEndsAReadThatWaitsForAStalledPeer) {
  std::promise<void> stalling;
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nab");
    // The stop flag is set only after the server has sent its two bytes, so "ab" can still be
    // handed out.
    stalling.set_value();
    w.StallUntilReleased();
  });
  std::atomic<bool> stop{false};
  HttpRequestSpec spec = Get(server.Url("/slow"));
  spec.receive_timeout_ms = 600000;  // only the stop can end this wait
  // The transfer calls this check while it waits, and stops once it returns true.
  spec.stop = [&] { return stop.load(); };
  HttpTransfer t;
  ASSERT_TRUE(t.Start(spec));
  std::thread cutter([&] {
    stalling.get_future().wait();
    stop = true;
  });
  EXPECT_EQ(ReadAll(t), "ab");
  EXPECT_EQ(t.Error(), "stopped");
  cutter.join();
  server.Release();
}

TEST(HttpTransfer, CredentialsGoOnlyAfterAChallengeAndNeverToARedirectedHost) {
  ScriptedHttpServer other([](const ReceivedRequest&, ReplyWriter& w) { w.Respond(200, "other"); });
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    // A request without credentials is challenged; one with credentials is redirected to the other
    // server, under the name localhost.
    if (r.header("authorization").empty())
      w.Respond(401, "who?", {"WWW-Authenticate: Basic realm=\"t\""});
    else
      w.Respond(302, "", {"Location: http://localhost:" + std::to_string(other.port()) + "/x"});
  });
  HttpRequestSpec spec = Get(server.Url("/private"));
  spec.user = "ann";
  spec.password = "s3cret";
  HttpTransfer t;
  ASSERT_TRUE(t.Start(spec)) << t.Error();
  EXPECT_EQ(ReadAll(t), "other");
  std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The first request goes without credentials, although the spec has them; they are sent only
  // after the 401.
  EXPECT_EQ(seen[0].header("authorization"), "");
  EXPECT_EQ(seen[1].header("authorization"), "Basic YW5uOnMzY3JldA==");
  ASSERT_EQ(other.requests().size(), 1u);
  // The redirected request to the other host carries no credentials.
  EXPECT_EQ(other.requests()[0].header("authorization"), "");
}

// With credentials the first answer may be a challenge that libcurl answers: what the job
// judges (status, headers, stated length, body) is the answer that carries the body.
TEST(HttpTransfer, AnAnsweredChallengeIsNotTheFinalResponse) {
  struct Case {
    const char* name;
    const char* password;
    int status;
    std::uint64_t stated;
    std::string body;
  } const cases[] = {
      {"answered, then cut", "s3cret", 200, 60000, std::string(30000, 'p')},
      {"refused again", "wrong", 401, 4, "who?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
      if (r.header("authorization") == "Basic YW5uOnMzY3JldA==")
        w.Send("HTTP/1.0 200 OK\r\nContent-Length: 60000\r\n\r\n" + std::string(30000, 'p'));
      else
        w.Respond(401, "who?", {"WWW-Authenticate: Basic realm=\"t\""});
    });
    HttpRequestSpec spec = Get(server.Url("/members/a.jpg"));
    spec.user = "ann";
    spec.password = c.password;
    HttpTransfer t;
    ASSERT_TRUE(t.Start(spec)) << t.Error();
    EXPECT_EQ(t.Status(), c.status);
    EXPECT_EQ(t.RawHeaders().rfind("HTTP/1.0 " + std::to_string(c.status), 0), 0u) << t.RawHeaders();
    EXPECT_EQ(t.ContentLength().value_or(0), c.stated);
    EXPECT_EQ(ReadAll(t), c.body);
    // Each case makes two requests: the challenged one and the one that answers the challenge.
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// A peer that sends, but only a trickle, fails the exchange once a window of the slowest
// rate has passed, while a wait for a stalled peer would never end under this receive
// time-out.
TEST(HttpTransfer, ATrickleSlowerThanTheSlowestRateFailsTheTransfer) {
  constexpr std::chrono::milliseconds kGap{20};
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n";
    if (r.target == "/head") {
      // If the trickled head does not go through, the body is not sent.
      if (!w.Trickle(head, kGap)) return;
    } else {
      w.Send(head);
    }
    w.Trickle(std::string(5000, 'x'), kGap);
  });
  HttpRequestSpec spec = Get(server.Url("/body"));
  // A ten-minute receive time-out, so only the rate rule can end these transfers.
  spec.receive_timeout_ms = 600000;
  // 1024 bytes a second over a 300 ms window is about 307 bytes.
  spec.slowest_bytes_per_s = 1024;
  spec.rate_window_ms = 300;
  HttpTransfer body;
  ASSERT_TRUE(body.Start(spec)) << body.Error();
  EXPECT_LT(ReadAll(body).size(), 5000u);
  EXPECT_EQ(body.Error(), "too slow: under 1024 bytes a second for 300 ms");

  HttpTransfer head;
  spec.url = server.Url("/head");
  // Here the head itself is trickled, so Start fails with the same reason.
  EXPECT_FALSE(head.Start(spec));
  EXPECT_EQ(head.Error(), "too slow: under 1024 bytes a second for 300 ms");

  // A peer faster than the slowest rate is never cut.
  ScriptedHttpServer fast([](const ReceivedRequest&, ReplyWriter& w) {
    w.Send("HTTP/1.0 200 OK\r\nContent-Length: 40000\r\n\r\n");
    // 5000 bytes every 100 ms is about 50000 bytes a second, far above the slowest rate.
    for (int i = 0; i < 8; ++i) {
      w.Send(std::string(5000, 'f'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  spec.url = fast.Url("/f");
  HttpTransfer steady;
  ASSERT_TRUE(steady.Start(spec)) << steady.Error();
  EXPECT_EQ(ReadAll(steady).size(), 40000u);
  // A whole transfer leaves Error empty.
  EXPECT_EQ(steady.Error(), "");
}

TEST(HttpTransfer, AFollowedRedirectTellsWhereTheResponseCameFrom) {
  ScriptedHttpServer other([](const ReceivedRequest&, ReplyWriter& w) { w.Respond(200, "there"); });
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.target == "/away") {
      w.Respond(302, "", {"Location: http://localhost:" + std::to_string(other.port()) + "/new/p.html"});
    } else if (r.target == "/here") {
      w.Respond(301, "", {"Location: /moved/p.html"});
    } else {
      w.Respond(200, "stayed");
    }
  });
  struct Case {
    std::string url, final_url;
  } const cases[] = {
      {server.Url("/away"), "http://localhost:" + std::to_string(other.port()) + "/new/p.html"},
      {server.Url("/here"), server.Url("/moved/p.html")},
      {server.Url("/plain"), ""},
  };
  for (const Case& c : cases) {
    HttpTransfer t;
    // The result of Start is not checked; only the reported final address is.
    t.Start(Get(c.url));
    // Empty when no redirect was followed; a relative Location is resolved against the server that
    // sent it.
    EXPECT_EQ(t.FinalUrl(), c.final_url) << c.url;
  }
}

TEST(HttpTransfer, TlsPeersAreVerifiedAgainstTheTrustedBundle) {
  tess_test::TempDir site;
  site.Write("index.html", Pattern(5000));
  tess_test::NginxServer nginx(site.path());

  // The server's certificate signs itself: refused, and libcurl's reason says so.
  HttpTransfer untrusted;
  EXPECT_FALSE(untrusted.Start(Get(nginx.TlsUrl("/index.html"))));
  EXPECT_TRUE(untrusted.CertificateRefused());
  EXPECT_NE(untrusted.Error().find("self-signed certificate"), std::string::npos) << untrusted.Error();
  untrusted.Close();
  // A refused connection is not a certificate refusal, so CertificateRefused stays false for it.
  EXPECT_TRUE(untrusted.CertificateRefused()) << "the reason outlives the transfer's close";
  HttpTransfer refused_port;
  EXPECT_FALSE(refused_port.Start(Get("http://127.0.0.1:" + std::to_string(tess_test::FreeLoopbackPort()) + "/")));
  EXPECT_FALSE(refused_port.CertificateRefused());

  // With the server's own certificate as the bundle, later transfers trust it.
  HttpSetCaBundle(nginx.certificate());
  HttpTransfer trusted;
  ASSERT_TRUE(trusted.Start(Get(nginx.TlsUrl("/index.html")))) << trusted.Error();
  EXPECT_FALSE(trusted.CertificateRefused());
  EXPECT_EQ(ReadAll(trusted), Pattern(5000));
  // Plain HTTP to the same server is unaffected by the bundle.
  HttpTransfer plain;
  ASSERT_TRUE(plain.Start(Get(nginx.Url("/index.html"))));
  EXPECT_EQ(ReadAll(plain), Pattern(5000));
}

// How a body is framed and how it ends decide whether it is whole: a stated length that is
// reached, a last chunk, or (with neither) the server's orderly close; anything else is a
// failed transfer, also for an encoded body, which is read decoded.
TEST(HttpTransfer, HowTheBodyEndsTellsWhetherTheTransferFailed) {
  const std::string body = Pattern(40000);
  const std::string gz = tess_test::Gzip(body);
  const std::string length = "Content-Length: ";
  struct Case {
    const char* name;
    std::string head;  // header lines after the status line
    std::string sent;  // the body bytes as sent
    bool reset;
    std::string read;  // what Read hands out; empty: a shorter prefix of `body`
    bool failed;
    // Set only for an unencoded or identity body: a gzip body with a Content-Length gets no stated
    // length, since the header counts encoded bytes.
    std::optional<std::uint64_t> stated;
  } const cases[] = {
      {"length, whole", length + "40000\r\n", body, false, body, false, 40000},
      {"length, cut", length + "40000\r\n", body.substr(0, 20000), false, "", true, 40000},
      {"chunked, whole", "Transfer-Encoding: chunked\r\n", tess_test::Chunked(body, 3000), false, body, false, {}},
      {"chunked, cut by a proxy", "Transfer-Encoding: chunked\r\n",
       tess_test::Chunked(body, 3000, false).substr(0, 25000), false, "", true, {}},
      {"chunked without its last chunk", "Transfer-Encoding: chunked\r\n",
       tess_test::Chunked(body, 3000, false), false, body, true, {}},
      {"to the close, whole", "", body, false, body, false, {}},
      {"to the close, reset", "", body.substr(0, 20000), true, "", true, {}},
      {"gzip, whole", "Content-Encoding: gzip\r\n" + length + std::to_string(gz.size()) + "\r\n", gz,
       false, body, false, {}},
      {"deflate, chunked", "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
       tess_test::Chunked(tess_test::Deflate(body), 700), false, body, false, {}},
      {"gzip, cut", "Content-Encoding: gzip\r\n" + length + std::to_string(gz.size()) + "\r\n",
       gz.substr(0, gz.size() / 2), false, "", true, {}},
      {"gzip that is not", "Content-Encoding: gzip\r\n" + length + "40000\r\n", body, false, "", true, {}},
      {"identity", "Content-Encoding: identity\r\n" + length + "40000\r\n", body, false, body, false, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      // HTTP/1.1 with no KeepOpen, so the server closes after sending.
      w.Send("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.sent);
      if (c.reset) w.Reset();
    });
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(server.Url("/f")))) << t.Error();
    EXPECT_EQ(t.ContentLength(), c.stated);
    std::string got = ReadAll(t);
    // An empty `read` requires a strict prefix of `body`: a cut body hands out only bytes that
    // were really sent.
    if (!c.read.empty()) {
      EXPECT_TRUE(got == c.read) << got.size();
    } else {
      EXPECT_LT(got.size(), body.size());
      EXPECT_EQ(body.compare(0, got.size(), got), 0);
    }
    EXPECT_EQ(t.Failed(), c.failed) << t.Error();
  }
}

// Every coding a server applies is undone, the last applied first, whether the codings share
// one header or each has its own; a stream cut anywhere in the chain fails the transfer, and a
// chain that cannot be read is refused at the first Read with its reason.
TEST(HttpTransfer, EveryCodingOfTheBodyIsUndoneInTurn) {
  using tess_test::Encoded;
  const std::string body = Pattern(300000);
  const std::string gz = tess_test::Gzip(body);
  const std::string br = tess_test::Brotli(body);
  const std::string twice = Encoded("gzip, gzip", body);
  // Decoding stops at 4 codings: four gzips are read, a fifth is refused. When the outer gzip
  // loses only its trailer, the whole body still comes out, but the transfer fails.
  struct Case {
    const char* name;
    std::vector<std::string> headers;  // Content-Encoding values, one header each
    std::string sent;
    std::string read;  // empty: not the body
    const char* error;  // the reason of a failed transfer, or null for a whole one
    bool undecodable;
  } const cases[] = {
      {"br", {"br"}, br, body, nullptr, false},
      {"x-gzip", {"x-gzip"}, gz, body, nullptr, false},
      {"gzip twice in one header", {"gzip, gzip"}, twice, body, nullptr, false},
      {"gzip twice in two headers", {"gzip", "gzip"}, twice, body, nullptr, false},
      {"gzip over br over deflate", {"deflate, br", "gzip"}, Encoded("deflate, br, gzip", body), body, nullptr,
       false},
      {"identity among the codings", {"identity, x-gzip", "identity"}, gz, body, nullptr, false},
      {"as many codings as are read", {"gzip, gzip, gzip, gzip"}, Encoded("gzip, gzip, gzip, gzip", body), body,
       nullptr, false},
      {"one coding more", {"gzip, gzip, gzip, gzip, gzip"}, Encoded("gzip, gzip, gzip, gzip, gzip", body), "",
       "more than 4 content encodings", true},
      {"an unknown coding under a known one", {"zstd, gzip"}, gz, "", "unknown content encoding zstd", true},
      {"br, its stream cut", {"br"}, br.substr(0, br.size() / 2), "",
       "the compressed body ends before its stream does", false},
      {"the inner gzip cut", {"gzip, gzip"}, tess_test::Gzip(gz.substr(0, gz.size() / 2)), "",
       "the compressed body ends before its stream does", false},
      {"the outer gzip cut in its trailer", {"gzip, gzip"}, twice.substr(0, twice.size() - 4), body,
       "the compressed body ends before its stream does", false},
      {"gzip named twice, applied once", {"gzip, gzip"}, gz, "", "corrupt gzip data", true},
      {"br that is not", {"br"}, gz, "", "corrupt brotli data", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
      for (const std::string& value : c.headers) head += "Content-Encoding: " + value + "\r\n";
      // Each value gets its own header line, and the body goes out chunked in 3000-byte chunks.
      w.Send(head + "\r\n" + tess_test::Chunked(c.sent, 3000));
    });
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(server.Url("/f")))) << t.Error();
    const std::string got = ReadAll(t);
    if (!c.read.empty()) EXPECT_TRUE(got == c.read) << got.size();
    else EXPECT_TRUE(got != body);
    EXPECT_EQ(t.Failed(), c.error != nullptr) << t.Error();
    // The reason is checked as a prefix of Error.
    if (c.error) EXPECT_EQ(t.Error().rfind(c.error, 0), 0u) << t.Error();
    EXPECT_EQ(t.Undecodable(), c.undecodable);
    // A refusal found from the headers alone, too many codings or an unknown one, must come before
    // any byte is handed out; corrupt-data refusals are not held to this.
    if (c.undecodable && std::string(c.error).rfind("corrupt", 0) != 0)
      EXPECT_TRUE(got.empty()) << "refused before a byte";
  }
}

// A 304 has no body and goes nowhere, Location or not, also at the end of a redirect.
TEST(HttpTransfer, A304IsTheFinalResponseWhateverItsLocation) {
  ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
    // The 304 carries a Location; it must never be followed, and the last check confirms that
    // /elsewhere is never asked for.
    if (r.target == "/hop") w.Respond(302, "", {"Location: /cached"});
    else if (r.target == "/cached") w.Send("HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere\r\nX-Mark: 304\r\n\r\n");
    else w.Respond(200, "the wrong body");
  });
  struct Case {
    std::string path, final_url;
  } const cases[] = {{"/cached", ""}, {"/hop", server.Url("/cached")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(server.Url(c.path)))) << t.Error();
    EXPECT_EQ(t.Status(), 304);
    EXPECT_NE(t.RawHeaders().find("X-Mark: 304\r\n"), std::string::npos);
    EXPECT_EQ(ReadAll(t), "");
    EXPECT_FALSE(t.Failed()) << t.Error();
    EXPECT_EQ(t.FinalUrl(), c.final_url);
  }
  for (const ReceivedRequest& r : server.requests()) EXPECT_NE(r.target, "/elsewhere");
}

TEST(HttpTransfer, RetryAfterIsReadAsSecondsOrAsADate) {
  constexpr std::int64_t kNow = 1700000000;
  // The clock is fixed, so an HTTP date is measured against kNow.
  tess_test::SetWallSeconds([] { return kNow; });
  struct Case {
    std::string header;  // empty: none sent
    // A date in the past gives 0; a value that is neither a date nor a non-negative count gives no
    // value, as does a missing header.
    std::optional<std::uint64_t> seconds;
  } const cases[] = {
      {"Retry-After: 120", 120},
      {"Retry-After: 0", 0},
      {"Retry-After: " + tess_test::HttpDate(kNow + 30), 30},
      {"Retry-After: " + tess_test::HttpDate(kNow - 30), 0},
      {"Retry-After: soon", std::nullopt},
      {"Retry-After: -5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Respond(503, "busy", c.header.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.header});
    });
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(server.Url("/busy"))));
    EXPECT_EQ(t.RetryAfterSeconds(), c.seconds);
  }
}

// The address after a redirect names its port only when it is not its scheme's default.
// Ports 80, 81 and 443 are bound on addresses of the loopback network of this test's own.
TEST(HttpTransfer, TheFinalAddressDropsOnlyTheSchemesDefaultPort) {
  auto serve_on = [](std::uint16_t port) -> std::unique_ptr<ScriptedHttpServer> {
    // Tries addresses 127.80.(pid % 200).1 to .39 and keeps the first one where the port binds;
    // for example, pid 12345 gives 127.80.145.x. Deriving the address from the pid keeps
    // concurrent test processes apart.
    for (int host = 1; host < 40; ++host) {
      std::string address = "127.80." + std::to_string(::getpid() % 200) + "." + std::to_string(host);
      try {
        return std::make_unique<ScriptedHttpServer>(
            [](const ReceivedRequest& r, ReplyWriter& w) {
              if (r.target == "/rel") w.Respond(302, "", {"Location: /landed"});
              else w.Respond(200, "landed");
            },
            address, port);
      } catch (const std::runtime_error&) {
      }
    }
    // Null when no address took the port; port 0 lets the system choose one.
    return nullptr;
  };
  std::unique_ptr<ScriptedHttpServer> on80 = serve_on(80), on81 = serve_on(81),
                                      on443 = serve_on(443), other = serve_on(0);
  // Binding ports 80, 81 and 443 can be denied to an unprivileged process, so the test is skipped.
  if (!on80 || !on81 || !on443) GTEST_SKIP() << "ports 80, 81 and 443 cannot be bound here";
  auto host_of = [](const ScriptedHttpServer& s) {
    std::string u = s.Url("");
    return u.substr(7, u.rfind(':') - 7);
  };
  std::string h80 = host_of(*on80), h81 = host_of(*on81), h443 = host_of(*on443),
              hother = host_of(*other);
  std::string port = std::to_string(other->port());
  ScriptedHttpServer start([&](const ReceivedRequest& r, ReplyWriter& w) {
    // Redirects to whatever follows "/to?" in the target.
    w.Respond(302, "", {"Location: " + r.target.substr(std::string("/to?").size())});
  });
  struct Case {
    // :80 is dropped as the http default; :81 and :443 are kept, 443 being no default for http;
    // and an empty path before a query becomes "/".
    std::string requested, final_url;
  } const cases[] = {
      {start.Url("/to?http://" + h80 + ":80/a"), "http://" + h80 + "/a"},
      {start.Url("/to?http://" + h80 + "/b"), "http://" + h80 + "/b"},
      {on80->Url("/rel"), "http://" + h80 + "/landed"},
      {start.Url("/to?http://" + h81 + ":81/e"), "http://" + h81 + ":81/e"},
      {start.Url("/to?http://" + h443 + ":443/c"), "http://" + h443 + ":443/c"},
      {start.Url("/to?http://" + hother + ":" + port + "/d"), "http://" + hother + ":" + port + "/d"},
      {start.Url("/to?http://" + hother + ":" + port + "?q=1"), "http://" + hother + ":" + port + "/?q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    HttpTransfer t;
    ASSERT_TRUE(t.Start(Get(c.requested))) << t.Error();
    EXPECT_EQ(t.Status(), 200);
    EXPECT_EQ(t.FinalUrl(), c.final_url);
  }
}

// The slowest rate holds for every window, not only the first: a peer that sends a burst and
// then trickles fails once a window of the trickle has passed.
TEST(HttpTransfer, ATrickleAfterAGoodWindowStillFailsTheTransfer) {
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    // A 20000-byte burst of the 100000 stated, then 3000 bytes trickled with 20 ms gaps.
    w.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(20000, 'b'));
    w.Trickle(std::string(3000, 't'), std::chrono::milliseconds(20));
  });
  HttpRequestSpec spec = Get(server.Url("/burst"));
  spec.receive_timeout_ms = 600000;
  spec.slowest_bytes_per_s = 1024;
  spec.rate_window_ms = 300;
  HttpTransfer t;
  ASSERT_TRUE(t.Start(spec)) << t.Error();
  std::string got = ReadAll(t);
  // The burst arrives in full, but the body is never whole.
  EXPECT_GE(got.size(), 20000u);
  EXPECT_LT(got.size(), 100000u);
  EXPECT_EQ(t.Error(), "too slow: under 1024 bytes a second for 300 ms");
  EXPECT_TRUE(t.Failed());
}

// The cookie store keeps a cookie of up to 4096 bytes of name and value; a longer one is
// refused, and said to be, rather than lost on the way.
TEST(HttpTransfer, ACookieTooLongToKeepIsRefusedVisibly) {
  struct Case {
    // Counts the name "sid" and its value, not the '='; for example, 4096 gives a value of 4093
    // bytes.
    std::size_t name_and_value;
    bool kept;
  } const cases[] = {{2000, true}, {4096, true}, {4097, false}, {8192, false}, {9000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_and_value);
    HttpClearCookies();
    const std::string cookie = "sid=" + std::string(c.name_and_value - 3, 'c');
    ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
      if (r.target == "/login") w.Respond(200, "in", {"Set-Cookie: " + cookie + "; Path=/", "Set-Cookie: lang=en"});
      else w.Respond(200, r.header("cookie"));
    });
    HttpTransfer login;
    ASSERT_TRUE(login.Start(Get(server.Url("/login"))));
    // SetCookies lists only the kept cookies, in the order sent; a refused one is named in
    // RefusedCookies instead, and lang=en is kept either way.
    std::vector<std::string> expected_set = {"lang=en"};
    if (c.kept) expected_set.insert(expected_set.begin(), cookie + "; Path=/");
    EXPECT_EQ(login.SetCookies(), expected_set);
    EXPECT_EQ(login.RefusedCookies(), c.kept ? std::vector<std::string>{} : std::vector<std::string>{"sid"});
    login.Close();
    HttpTransfer later;
    ASSERT_TRUE(later.Start(Get(server.Url("/members"))));
    std::string sent = ReadAll(later);
    // Only a kept cookie reaches a later transfer.
    EXPECT_EQ(sent.find(cookie) != std::string::npos, c.kept) << "what the store keeps is sent";
    EXPECT_NE(sent.find("lang=en"), std::string::npos);
  }
  HttpClearCookies();
}

}  // namespace
