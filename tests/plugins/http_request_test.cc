/*
 * Tests PerformHttp and CanonicalizeFormData against a local HttpTestServer whose pages come from
 * Route, which maps each request path to a canned status, headers, body, delay or stall. Most
 * tests go through the fixture's Get helper, which sends a plain GET with fast_, whose short
 * time-outs make a silent or stalled page fail within seconds. Other tests build an HttpCall with
 * a verb, post data or credentials. A successful non-empty body comes back as the page bytes plus
 * one added zero byte, which WithZero reproduces. The server's Requests() list shows what actually
 * arrived, so tests can check headers and escaping, and can confirm that nothing was sent.
 */
#include "plugins/http_request.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_test_server.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::HttpTestServer;
using test::ReceivedRequest;

// Builds 1,500,000 bytes that cycle through 251 values, so a dropped, repeated or shifted piece of
// the download changes the compared prefix; each call gives the same bytes, which the /big test
// relies on.
std::string BigBody() {
  std::string body(1'500'000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

// The server's pages, by path.
CannedResponse Route(const ReceivedRequest& request) {
  // Strips the query so "/echo?x=1" matches "/echo"; with no '?', find gives npos and substr keeps
  // the whole target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  CannedResponse response;
  if (path == "/echo") {
    // Echoes the method, the full target with its query, and the body, so a test sees exactly what
    // the client sent after any escaping.
    response.body = request.method + " " + request.target + "\n" + request.body;
  } else if (path == "/missing") {
    response.status = 404;
    response.body = "<html><body>No such page</body></html>";
  } else if (path == "/redirect") {
    response.status = 302;
    response.headers = {{"Location", "/echo?from=redirect"}};
  } else if (path == "/to-file") {
    response.status = 302;
    // A redirect to a local file URL, which the client must not follow.
    response.headers = {{"Location", "file:///etc/passwd"}};
  } else if (path == "/loop") {
    response.status = 302;
    // Redirects to itself without end, so only the client's own redirect limit ends the exchange.
    response.headers = {{"Location", "/loop"}};
  } else if (path == "/big") {
    response.body = BigBody();
  } else if (path == "/silent") {
    // Waits 10 s before answering, longer than any stall or total time-out used below.
    response.delay = 10s;
    response.body = "too late";
  } else if (path == "/stall") {
    response.body = std::string(1000, 'x');
    // The /stall test expects only one 'x' to arrive before the 10 s pause.
    response.stall_after = 1;
    response.stall = 10s;
  } else if (path == "/auth") {
    // Echoes the received Authorization value, so the test sees the header the client built;
    // without one, the page challenges with 401 and Basic.
    if (request.HasHeader("Authorization")) {
      response.body = request.Header("Authorization");
    } else {
      response.status = 401;
      response.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
      response.body = "denied";
    }
  }  // anything else: 200 with an empty body
  return response;
}

// Builds the expected body of a successful non-empty fetch; the /empty case shows that an empty
// page gets no added zero.
std::string WithZero(const std::string& text) { return text + std::string(1, '\0'); }

class HttpRequestTest : public ::testing::Test {
 protected:
  // Tests copy fast_ and widen one limit when another limit must act alone.
  HttpRequestTest() {
    fast_.connect_timeout = 2s;
    fast_.stall_timeout = 1s;
    fast_.total_timeout = 5s;
  }
  HttpResult Get(const std::string& url) {
    HttpCall call;
    call.url = url;
    return PerformHttp(call, fast_);
  }

  // The server picks its port at run time, so URLs come from Url() or port().
  HttpTestServer server_{&Route};
  HttpOptions fast_;
};

TEST_F(HttpRequestTest, GetWithoutSchemeSendsPlatformHeadersAndAppendsZero) {
  // The text has no scheme, and the client must still send it as plain http.
  const HttpResult r = Get("127.0.0.1:" + std::to_string(server_.port()) + "/echo?x=1");
  ASSERT_EQ(r.result, 0) << r.detail;
  EXPECT_EQ(r.body, WithZero("GET /echo?x=1\n"));
  // "GET /echo?x=1" is 13 bytes, the newline makes 14, and the added zero makes 15.
  EXPECT_EQ(r.body.size(), 15u);  // body bytes plus the zero byte

  const std::vector<ReceivedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("User-Agent"), "Velmorant");
  EXPECT_EQ(seen[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(seen[0].Header("Pragma"), "no-cache");
  // A GET without credentials or data sends neither Authorization nor Content-Type.
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_FALSE(seen[0].HasHeader("Content-Type"));
}

TEST_F(HttpRequestTest, PostSendsTheCanonicalFormWithItsLength) {
  HttpCall call;
  call.url = server_.Url("/echo");
  call.verb = "POST";
  // Blanks and the angle brackets get escaped, while '#' and everything after it stay as they are,
  // as the CanonicalizeFormData cases show.
  call.post_data = "name=John Smith&note=<b>#x y";
  const HttpResult r = PerformHttp(call, fast_);
  ASSERT_EQ(r.result, 0) << r.detail;
  const std::string sent = "name=John%20Smith&note=%3Cb%3E#x y";
  EXPECT_EQ(r.body, WithZero("POST /echo\n" + sent));

  const ReceivedRequest seen = server_.Requests().at(0);
  EXPECT_EQ(seen.body, sent);
  // Content-Length counts the escaped text, not the original post_data.
  EXPECT_EQ(seen.Header("Content-Length"), std::to_string(sent.size()));
  EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.Header("Host"), "127.0.0.1");  // the host name without the port
}

TEST_F(HttpRequestTest, VerbsArePassedThrough) {
  struct Case {
    const char* verb;
    const char* data;
    const char* expected_body;
  };
  // An empty post_data still sends a request with the chosen verb and no body; PUT data is escaped
  // like POST data.
  const Case cases[] = {
      {"POST", "", "POST /echo\n"},  // POST without data: an empty body
      {"DELETE", "", "DELETE /echo\n"},
      {"PUT", "a b", "PUT /echo\na%20b"},
  };
  for (const Case& c : cases) {
    HttpCall call;
    call.url = server_.Url("/echo");
    call.verb = c.verb;
    call.post_data = c.data;
    const HttpResult r = PerformHttp(call, fast_);
    EXPECT_EQ(r.result, 0) << c.verb << ": " << r.detail;
    EXPECT_EQ(r.body, WithZero(c.expected_body)) << c.verb;
  }
}

TEST(CanonicalizeFormDataTest, EscapesUnsafeBytesBeforeQueryOrFragment) {
  // Escaping ends at the first '?' or '#', whichever comes first. '%' and '+' pass through
  // unchanged, and quotes, brackets, control bytes, DEL, bytes above 0x7f and zero become
  // uppercase %XX. The length 9 keeps the final zero byte in the input.
  const std::pair<std::string, std::string> cases[] = {
      {"a=1&b=2+3%20", "a=1&b=2+3%20"},  // already safe, "%" left alone
      {"text=two words", "text=two%20words"},
      {"x=\"<>\\^`{|}\"", "x=%22%3C%3E%5C%5E%60%7B%7C%7D%22"},
      {std::string("t=\t\r\n\x01\x7f\xe9\0", 9), "t=%09%0D%0A%01%7F%E9%00"},
      {"a b?c d#e f", "a%20b?c d#e f"},
      {"a b#c d?e f", "a%20b#c d?e f"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CanonicalizeFormData(in), out) << in;
}

TEST_F(HttpRequestTest, StatusIsNotExaminedAndRedirectsStayOnTheWeb) {
  struct Case {
    const char* path;
    int result;
    std::string body;
  };
  // The status is never examined, so a 404 page is returned as data with result 0. Redirects on
  // http are followed, while one to a file URL or a loop fails with kHttpSendFailed and gives no
  // body.
  const Case cases[] = {
      {"/missing", 0, WithZero("<html><body>No such page</body></html>")},
      {"/empty", 0, ""},  // an empty body: size 0
      {"/redirect", 0, WithZero("GET /echo?from=redirect\n")},
      {"/to-file", kHttpSendFailed, ""},  // never follows to a local file
      {"/loop", kHttpSendFailed, ""},
  };
  for (const Case& c : cases) {
    const HttpResult r = Get(server_.Url(c.path));
    EXPECT_EQ(r.result, c.result) << c.path << ": " << r.detail;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST_F(HttpRequestTest, LargeBodyStopsJustPastTheThreshold) {
  // /big serves 1,500,000 bytes. The client stops once it has read past kBodyThreshold, so the
  // kept size must be above that threshold, below twice it, and below the full page.
  const HttpResult r = Get(server_.Url("/big"));
  ASSERT_EQ(r.result, 0) << r.detail;
  ASSERT_GT(r.body.size(), kBodyThreshold);
  ASSERT_LT(r.body.size(), 2 * kBodyThreshold);
  EXPECT_EQ(r.body.back(), '\0');
  const size_t kept = r.body.size() - 1;
  EXPECT_LT(kept, 1'500'000u) << "reading must stop before the whole body";
  // The kept bytes must be the exact start of the page, with nothing missing or repeated.
  EXPECT_EQ(r.body.substr(0, kept), BigBody().substr(0, kept));
}

TEST_F(HttpRequestTest, SilentServerFailsAndStalledBodyKeepsWhatArrived) {
  // Only the stall time-out can end these in time: the server would stay
  // silent for 10 s and the cap is far away.
  HttpOptions options = fast_;
  options.total_timeout = 60s;
  HttpCall call;
  call.url = server_.Url("/silent");
  const auto start = std::chrono::steady_clock::now();
  HttpResult r = PerformHttp(call, options);
  EXPECT_EQ(r.result, kHttpSendFailed);
  EXPECT_TRUE(r.body.empty());

  // The headers had arrived: a failure while reading only ends the body.
  call.url = server_.Url("/stall");
  // start is not reset, so the 10 s bound below covers both exchanges and each one must end
  // through the 1 s stall time-out.
  r = PerformHttp(call, options);
  EXPECT_EQ(r.result, 0) << r.detail;
  EXPECT_EQ(r.body, WithZero("x"));
  // detail still explains why the body was cut, even though result is 0.
  EXPECT_FALSE(r.detail.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(HttpRequestTest, TotalTimeoutCapsTheExchange) {
  HttpOptions options = fast_;
  // The stall limit is widened to 30 s, so only the 1500 ms total limit can end the wait on the
  // silent page.
  options.stall_timeout = 30s;
  options.total_timeout = 1500ms;
  HttpCall call;
  call.url = server_.Url("/silent");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PerformHttp(call, options).result, kHttpSendFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HttpRequestTest, AddressesThatCannotBeRequested) {
  // The cases before the last fail with kHttpInvalidUrl before any connection is made: empty text,
  // a host of 100 characters, the ftp and file schemes, and port 99999. Port 1 is well formed but
  // refused, so that case fails when sending.
  const std::pair<std::string, int> cases[] = {
      {"", kHttpInvalidUrl},
      {"http://" + std::string(100, 'a') + "/", kHttpInvalidUrl},  // host over 99 characters
      {"ftp://127.0.0.1/file", kHttpInvalidUrl},
      {"file:///etc/passwd", kHttpInvalidUrl},
      {"http://127.0.0.1:99999/", kHttpInvalidUrl},
      {"http://127.0.0.1:1/", kHttpSendFailed},  // nobody listens
  };
  for (const auto& [url, result] : cases) {
    const HttpResult r = Get(url);
    EXPECT_EQ(r.result, result) << url << ": " << r.detail;
    EXPECT_TRUE(r.body.empty()) << url;
  }
}

TEST_F(HttpRequestTest, CredentialsAnswerTheChallenge) {
  HttpCall call;
  call.url = server_.Url("/auth");
  call.user = "ann";
  call.password = "secret";
  // With user and password set, the first 401 challenge is answered, and the server echoes the
  // Basic header that the client derived from them.
  HttpResult r = PerformHttp(call, fast_);
  ASSERT_EQ(r.result, 0) << r.detail;
  EXPECT_EQ(r.body, WithZero("Basic YW5uOnNlY3JldA=="));

  r = Get(server_.Url("/auth"));  // none: the 401 page is the data
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.body, WithZero("denied"));
}

TEST_F(HttpRequestTest, PathWithBlanksIsEscaped) {
  // The blank in the URL's query is sent as %20 in the request line.
  const HttpResult r = Get(server_.Url("/echo?q=a b"));
  ASSERT_EQ(r.result, 0) << r.detail;
  EXPECT_EQ(r.body, WithZero("GET /echo?q=a%20b\n"));
}

TEST_F(HttpRequestTest, ManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  // Each thread writes only its own slot, and every join finishes before the vector is read.
  std::vector<HttpResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value, so each thread asks for its own n.
    threads.emplace_back([&, i] { results[i] = Get(server_.Url("/echo?n=" + std::to_string(i))); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i].result, 0) << results[i].detail;
    EXPECT_EQ(results[i].body, WithZero("GET /echo?n=" + std::to_string(i) + "\n"));
  }
}

// A server that keeps connections open: the requests of one thread share a
// connection, and nothing of one request reaches the next.
TEST(HttpKeepAliveTest, RequestsOfAThreadShareAConnectionButNotTheirOptions) {
  // A plain httplib server exposes remote_port, the client side of the connection, so one port
  // across all three requests means one reused connection.
  httplib::Server server;
  std::mutex lock;
  std::set<int> client_ports;
  // Handlers run on server threads, so the port set is guarded by the mutex.
  server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    client_ports.insert(req.remote_port);
    // Replies with the body and any Authorization header, so credentials or data left over from an
    // earlier request would show in the reply.
    res.set_content("POST " + req.body + "|" + req.get_header_value("Authorization"), "text/plain");
  });
  server.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    client_ports.insert(req.remote_port);
    res.set_content("GET " + req.body + "|" + req.get_header_value("Authorization"), "text/plain");
  });
  server.Get("/auth", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    client_ports.insert(req.remote_port);
    if (!req.has_header("Authorization")) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
    }
    res.set_content("GET |" + req.get_header_value("Authorization"), "text/plain");
  });
  // The idle connection of this thread would otherwise hold the stop up.
  server.set_keep_alive_timeout(1);
  // A port that is not positive means binding failed.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until stop() is called, so it runs on its own thread.
  std::thread serving([&] { server.listen_after_bind(); });

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  HttpCall call;
  call.url = base + "/auth";
  HttpOptions options;
  options.total_timeout = 5s;
  std::vector<std::string> bodies;
  call.user = "ann";
  call.password = "secret";
  bodies.push_back(PerformHttp(call, options).body);
  call.url = base + "/echo";
  // Credentials are reset and the verb changes, so the later replies must show no Authorization
  // and no old body.
  call.user.reset();
  call.password.reset();
  call.verb = "POST";
  call.post_data = "a b";
  bodies.push_back(PerformHttp(call, options).body);
  call.verb = "GET";
  call.post_data.clear();
  bodies.push_back(PerformHttp(call, options).body);
  // stop() has to come before join(), because the serving thread only returns after it.
  server.stop();
  serving.join();

  EXPECT_EQ(bodies, (std::vector<std::string>{WithZero("GET |Basic YW5uOnNlY3JldA=="),
                                              WithZero("POST a%20b|"), WithZero("GET |")}));
  EXPECT_EQ(client_ports.size(), 1u) << "each request made a connection of its own";
}

TEST(HttpsRequestTest, SelfSignedCertificateNeedsInsecure) {
  HttpTestServer server(&Route, /*tls=*/true);
  HttpOptions options;
  options.connect_timeout = 2s;
  options.stall_timeout = 2s;
  options.total_timeout = 5s;
  HttpCall call;
  call.url = server.Url("/echo");
  // Without insecure, the self-signed certificate fails verification before any request reaches
  // the server.
  HttpResult r = PerformHttp(call, options);
  EXPECT_EQ(r.result, kHttpSendFailed);
  EXPECT_TRUE(server.Requests().empty()) << "nothing may be sent to an unverified server";

  options.insecure = true;
  // insecure skips verification, so the same call now goes through.
  r = PerformHttp(call, options);
  ASSERT_EQ(r.result, 0) << r.detail;
  EXPECT_EQ(r.body, WithZero("GET /echo\n"));

  // Nothing of the unchecked exchange (connection, TLS session) may let a
  // checked one through afterwards on the same thread.
  options.insecure = false;
  r = PerformHttp(call, options);
  EXPECT_EQ(r.result, kHttpSendFailed);
  // Only the request from the insecure call was recorded.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpRequestTest, HttpsInTheQueryDoesNotSwitchToTls) {
  const HttpResult r = Get(server_.Url("/echo?next=https://example.org/"));
  ASSERT_EQ(r.result, 0) << r.detail;
  EXPECT_EQ(r.body, WithZero("GET /echo?next=https://example.org/\n"));
}

}  // namespace
}  // namespace vlm
