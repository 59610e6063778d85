// The API and the Atom feed over real HTTP: their gate (token, key, Host,
// Origin, rate, size), the life of a notification made through them, the
// refusals of bad bodies, programs that need allowPrograms, the OpenAPI
// document against the routes, and the feed read by a real feed parser.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "builtin/builtin_conditions.h"
#include "delivery/run_open_post.h"
#include "engine/alert_file.h"
#include "history/history_recorder.h"
#include "http_test_server.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "ui/api_gate.h"
#include "ui/api_routes.h"
#include "usecases/sent_feed.h"
#include "web_ui_fixture.h"

namespace vlm::test {
namespace {

using nlohmann::json;

// Adds the Atom feed, the run history and the two API secrets to the web UI fixture. SetUp
// registers feed_ and history_ as run observers, so it relies on Prepare having created them by
// the time WebUiFixture::SetUp returns.
class ApiFixture : public WebUiFixture {
 protected:
  void Prepare(EngineSettings* engine, WebUiHost* host) override {
    engine->conditions = BuiltinConditions();
    // The feed lives in the data folder. The same object is handed to the host and observes runs,
    // so a run shows up in what /feed.atom serves.
    feed_ = std::make_shared<SentFeed>(RealDisk(), host->folders.data);
    host->feed = feed_;
    // Read here, which is why ApiRateTest sets rate_ before calling the base SetUp.
    host->api_requests_per_second = rate_;
    HistorySettings history;
    history.data_folder = host->folders.data;
    history_ = std::make_shared<HistoryRecorder>(history);
  }
  void SetUp() override {
    WebUiFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so stop here rather than
    // use an engine that may not exist.
    if (HasFatalFailure()) return;
    engine_->AddRunObserver(feed_);
    engine_->AddRunObserver(history_);
    std::string error;
    // Makes the secrets when absent; SecretsAreMadeOnceAndRenewed shows that a second call returns
    // the same token.
    ASSERT_TRUE(EnsureApiToken(registry_, &token_, &error)) << error;
    ASSERT_TRUE(EnsureFeedKey(registry_, &feed_key_, &error)) << error;
  }

  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + token_}}; }
  // Any method other than GET, DELETE and PATCH is sent as POST; GET and DELETE ignore body and
  // type.
  httplib::Result Call(const std::string& method, const std::string& path,
                       const std::string& body = {}, const std::string& type = "application/json") {
    if (method == "GET") return client_->Get(path, Auth());
    if (method == "DELETE") return client_->Delete(path, Auth());
    if (method == "PATCH") return client_->Patch(path, Auth(), body, type);
    return client_->Post(path, Auth(), body, type);
  }
  static json Body(const httplib::Result& result) {
    // With exceptions off, a body that is not JSON parses to a discarded value, so checks on it
    // fail as expectations instead of aborting the test.
    return json::parse(result->body, nullptr, false);
  }
  // A notification saved straight into the data folder: gathers and sends nothing.
  void SaveQuiet(const std::string& id, const std::string& name) {
    // Uses the none plugins for source, format and sender. The schedule runs from a day ago to a
    // year ahead, so the notification is current now.
    AlertRecord r;
    r.id = id;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kNoneFormatKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.schedule.start = Now() - kTicksPerDay;
    r.schedule.end = Now() + 365 * kTicksPerDay;
    AlertStore store;
    // Saved into dir_/data, the folder AlertFiles counts and the one ApiFixture::Prepare gives the
    // feed.
    store.base_folder = dir_.path();
    store.temp_folder = dir_.File("temp");
    std::string error;
    ASSERT_TRUE(SaveAlert(store, r, dir_.File("data"), &error)) << error;
  }
  size_t AlertFiles() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("data"))) {
      // The bool adds 0 or 1, counting only files with the .pts extension.
      count += entry.path().extension() == ".pts";
    }
    return count;
  }

  // Zero means no limit, as the unbounded RateLimiter test shows.
  int rate_ = 0;  // no bound, except for the test of the bound
  std::shared_ptr<SentFeed> feed_;
  std::shared_ptr<HistoryRecorder> history_;
  std::string token_;
  std::string feed_key_;
};

// Every route, as a script would call it, with the body it would send.
struct RouteCall {
  const char* method;
  const char* path;
  const char* body;
};
// Bodies a valid caller would send, so a refusal below comes from the gate and not from body
// checks.
const RouteCall kEveryRoute[] = {
    {"GET", "/api/v1/notifications", ""},
    {"POST", "/api/v1/notifications", R"({"name": "x", "address": "http://127.0.0.1:1/"})"},
    {"GET", "/api/v1/notifications/a1", ""},
    {"PATCH", "/api/v1/notifications/a1", R"({"name": "changed"})"},
    {"DELETE", "/api/v1/notifications/a1", ""},
    {"POST", "/api/v1/notifications/a1/run", ""},
    {"POST", "/api/v1/notifications/a1/duplicate", ""},
    {"GET", "/api/v1/notifications/a1/export", ""},
    {"GET", "/api/v1/plugins", ""},
    {"GET", "/api/v1/health", ""},
    {"GET", "/api/v1/openapi.json", ""},
};

class ApiGateTest : public ApiFixture {};

// Every caller is tried on every route. Missing or wrong credentials give 401, and a foreign Host
// or Origin gives 403 even with the right token.
TEST_F(ApiGateTest, RefusesEveryRouteWithoutItsOwnToken) {
  SaveQuiet("a1", "Guarded");
  const std::string ours = "127.0.0.1:" + std::to_string(ui_->port());
  struct Caller {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // The window's own cookie and token, the API token sent as a cookie and the Basic scheme are all
  // refused on the API.
  const std::vector<Caller> callers = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(token_.size(), 'x')}}, 401},
      {"token as a cookie",
       {{"Cookie", "velmorant_token_" + std::to_string(ui_->port()) + "=" + token_}},
       401},
      {"window cookie", {{"Cookie", Cookie()}}, 401},
      {"window token", {{"Authorization", "Bearer " + ui_->token()}}, 401},
      {"basic scheme", {{"Authorization", "Basic " + token_}}, 401},
      {"foreign Host", {{"Authorization", "Bearer " + token_}, {"Host", "evil.example:80"}}, 403},
      {"foreign Origin",
       {{"Authorization", "Bearer " + token_}, {"Origin", "http://evil.example"}},
       403},
  };
  for (const Caller& caller : callers) {
    for (const RouteCall& route : kEveryRoute) {
      // A new client per request, built to the same address.
      httplib::Client client("127.0.0.1", ui_->port());
      const std::string method = route.method;
      // Picks the httplib call by method, as Call does, but with the caller's headers instead of
      // Auth().
      httplib::Result result = [&] {
        if (method == "GET") return client.Get(route.path, caller.headers);
        if (method == "DELETE") return client.Delete(route.path, caller.headers);
        if (method == "PATCH") {
          return client.Patch(route.path, caller.headers, route.body, "application/json");
        }
        return client.Post(route.path, caller.headers, route.body, "application/json");
      }();
      const std::string what = std::string(caller.what) + ": " + method + " " + route.path;
      ASSERT_TRUE(result) << what;
      EXPECT_EQ(result->status, caller.status) << what;
      // No refusal carries a CORS header.
      EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << what;
      const json body = Body(result);
      // Every refusal is a JSON object with an integer code.
      EXPECT_TRUE(body.is_object() && body["code"].is_number_integer()) << what << result->body;
    }
  }
  // Nothing a refused request could have done happened.
  EXPECT_EQ(AlertFiles(), 1u);
  // With the real token, the notification the refused requests targeted is still there, name
  // unchanged.
  EXPECT_EQ(Call("GET", "/api/v1/notifications/a1").value().status, 200);
  EXPECT_EQ(Body(Call("GET", "/api/v1/notifications/a1"))["name"], "Guarded");
}

// The API token opens no page, whether sent as a header, a cookie or a query value. The feed
// accepts only its own key.
TEST_F(ApiGateTest, TheApiTokenOpensNoPageAndTheFeedKeyNoApi) {
  // A page with the API token instead of the window's.
  EXPECT_EQ(client_->Get("/", Auth())->status, 403);
  EXPECT_EQ(
      client_
          ->Get("/", {{"Cookie", "velmorant_token_" + std::to_string(ui_->port()) + "=" + token_}})
          ->status,
      403);
  EXPECT_EQ(client_->Get("/?token=" + token_)->status, 403);
  // The feed takes its own key only.
  EXPECT_EQ(client_->Get("/feed.atom")->status, 401);
  EXPECT_EQ(client_->Get("/feed.atom?key=" + token_)->status, 401);
  // The window token stays refused even with browser headers.
  EXPECT_EQ(client_->Get("/feed.atom?key=" + ui_->token(), Browser())->status, 401);
  EXPECT_EQ(client_->Get("/feed.atom?key=" + feed_key_)->status, 200);
  EXPECT_EQ(client_->Get("/api/v1/health", {{"Authorization", "Bearer " + feed_key_}})->status,
            401);
}

TEST_F(ApiGateTest, SecretsAreMadeOnceAndRenewed) {
  std::string again, error;
  ASSERT_TRUE(EnsureApiToken(registry_, &again, &error));
  EXPECT_EQ(again, token_);
  EXPECT_NE(token_, feed_key_);
  std::string renewed;
  // Renewal replaces the token in the registry, and the gate checks the new value on the next
  // request.
  ASSERT_TRUE(RenewApiToken(registry_, &renewed, &error)) << error;
  EXPECT_NE(renewed, token_);
  // The old token stops working at once; the new one works.
  EXPECT_EQ(Call("GET", "/api/v1/health")->status, 401);
  // A lowercase scheme followed by two spaces is still accepted.
  EXPECT_EQ(client_->Get("/api/v1/health", {{"Authorization", "bearer  " + renewed}})->status, 200);
  // Equal strings match; a different byte or a different length does not. Two empty strings also
  // do not, so an empty secret matches nothing.
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abd", "abc"));
  EXPECT_FALSE(SameSecret("ab", "abc"));
  EXPECT_FALSE(SameSecret("", ""));
}

// With a limit of 3, a client's fourth request at 999 ms is refused. At exactly one second a new
// window opens and admits it. Each client has its own count, and a limit of 0 admits everything.
TEST(ApiRateLimiter, CountsEachClientInWindowsOfOneSecond) {
  RateLimiter limiter(3);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Admit("a", start));
  EXPECT_FALSE(limiter.Admit("a", start + std::chrono::milliseconds(999)));
  EXPECT_TRUE(limiter.Admit("b", start));  // another client has its own count
  EXPECT_TRUE(limiter.Admit("a", start + std::chrono::seconds(1)));
  RateLimiter unbounded(0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(unbounded.Admit("a", start));
}

class ApiRateTest : public ApiFixture {
 protected:
  // rate_ must be set before the base SetUp, where Prepare hands it to the host.
  void SetUp() override {
    rate_ = kApiRequestsPerSecond;
    ApiFixture::SetUp();
  }
};

// Four threads share the two counters. Each thread sends at most 200 requests and stops at its
// first 429.
TEST_F(ApiRateTest, AnswersTooManyBeyondFiftyASecond) {
  // Four clients of one address at once, so that even a slow build asks
  // faster than 50 a second; each stops at its first refusal.
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", ui_->port());
      for (int i = 0; i < 200; ++i) {
        httplib::Result result = client.Get("/api/v1/health", Auth());
        // A transport failure ends that thread without counting.
        if (!result) return;
        if (result->status == 429) {
          // A 429 counts only with code 4302 and Retry-After of 1. Any other 429 ends the thread
          // uncounted, so refused > 0 checks both.
          if (Body(result)["code"] == 4302 && result->get_header_value("Retry-After") == "1") {
            ++refused;
          }
          return;
        }
        ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_GT(refused.load(), 0);
  // At least one full second's worth of requests must have been answered before the limit applies.
  EXPECT_GE(answered.load(), kApiRequestsPerSecond);
}

class ApiFlowTest : public ApiFixture {};

TEST_F(ApiFlowTest, CreateRunReadChangeScheduleDelete) {
  // The page contains "Sold out", so the contains watch matches and the run ends as sent.
  HttpTestServer page([](const ReceivedRequest&) {
    CannedResponse response;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = "<p>Widget: Sold out</p>";
    return response;
  });
  // everyMinutes in the request comes back as checkFrequency in the response.
  const json watch = {{"name", "Widget stock"},
                      {"description", "tells when the widget sells out"},
                      {"address", page.Url("/widget")},
                      {"watch", {{"kind", "contains"}, {"text", "Sold out"}}},
                      {"everyMinutes", 30},
                      {"sender", "none"}};
  httplib::Result created = Call("POST", "/api/v1/notifications", watch.dump());
  ASSERT_EQ(created->status, 201) << created->body;
  const json made = Body(created);
  const std::string id = made["id"];
  EXPECT_EQ(created->get_header_value("Location"), "/api/v1/notifications/" + id);
  EXPECT_EQ(made["name"], "Widget stock");
  EXPECT_EQ(made["enabled"], true);
  EXPECT_EQ(made["checkFrequency"], 30);
  EXPECT_EQ(made["actions"], json::array());
  // Creation also queues the notification in the engine.
  EXPECT_TRUE(engine_->IsQueued(id));

  // The uppercase query still matches "Widget stock". The state filter then keeps it when enabled
  // and drops it when disabled.
  const json list = Body(Call("GET", "/api/v1/notifications?q=WIDGET&state=enabled"));
  ASSERT_EQ(list["total"], 1);
  EXPECT_EQ(list["items"][0]["id"], id);
  EXPECT_EQ(list["items"][0]["description"], "tells when the widget sells out");
  EXPECT_FALSE(list["items"][0]["nextDue"].is_null());
  EXPECT_EQ(Body(Call("GET", "/api/v1/notifications?state=disabled"))["total"], 0);

  httplib::Result ran = Call("POST", "/api/v1/notifications/" + id + "/run");
  ASSERT_EQ(ran->status, 200) << ran->body;
  const json outcome = Body(ran);
  EXPECT_EQ(outcome["outcome"], "sent") << ran->body;
  ASSERT_TRUE(outcome["steps"].is_array());
  EXPECT_FALSE(outcome["steps"].empty());
  // The run fetched the watched page exactly once.
  EXPECT_EQ(page.Requests().size(), 1u);
  const json after_run = Body(Call("GET", "/api/v1/notifications/" + id));
  EXPECT_FALSE(after_run["lastRun"].is_null());
  EXPECT_EQ(after_run["lastOutcome"], "sent") << after_run;
  EXPECT_EQ(Body(Call("GET", "/api/v1/notifications"))["items"][0]["lastOutcome"], "sent");
  // The run is in the history, with the page it gathered.
  ASSERT_TRUE(history_->Flush(std::chrono::seconds(10)));
  const json history = Body(Call("GET", "/api/v1/notifications/" + id + "/history"));
  ASSERT_EQ(history["runs"].size(), 1u) << history;
  EXPECT_EQ(history["runs"][0]["outcome"], "sent");
  EXPECT_GT(history["runs"][0]["size"], 0) << history;
  EXPECT_EQ(Call("GET", "/api/v1/notifications/nosuch/history")->status, 404);

  // Changes the schedule, the frequency and the enabled state in one PATCH; fields it leaves out
  // keep their values.
  const json change = {
      {"schedule", {{"pattern", "weekly"}, {"days", {1, 3}}, {"start", "2030-01-07T08:00:00"}}},
      {"checkFrequency", 15},
      {"enabled", false}};
  httplib::Result changed = Call("PATCH", "/api/v1/notifications/" + id, change.dump());
  ASSERT_EQ(changed->status, 200) << changed->body;
  const json shown = Body(Call("GET", "/api/v1/notifications/" + id));
  EXPECT_EQ(shown["schedule"]["pattern"], "weekly");
  EXPECT_EQ(shown["schedule"]["days"], json({1, 3}));
  EXPECT_EQ(shown["schedule"]["start"], "2030-01-07T08:00:00");
  EXPECT_EQ(shown["checkFrequency"], 15);
  EXPECT_EQ(shown["enabled"], false);
  EXPECT_EQ(shown["name"], "Widget stock");  // untouched fields stay

  // A disabled one runs only when forced.
  EXPECT_EQ(Call("POST", "/api/v1/notifications/" + id + "/run")->status, 409);
  // force true runs a disabled notification that a plain run refuses with 409.
  EXPECT_EQ(Call("POST", "/api/v1/notifications/" + id + "/run", R"({"force": true})")->status,
            200);

  httplib::Result copy = Call("POST", "/api/v1/notifications/" + id + "/duplicate");
  ASSERT_EQ(copy->status, 201);
  EXPECT_NE(Body(copy)["id"], id);
  httplib::Result exported = Call("GET", "/api/v1/notifications/" + id + "/export");
  ASSERT_EQ(exported->status, 200);
  EXPECT_NE(exported->body.find("Widget stock"), std::string::npos);

  // A second DELETE answers 404. The engine queue is cleared, and only the duplicate's file
  // remains.
  EXPECT_EQ(Call("DELETE", "/api/v1/notifications/" + id)->status, 204);
  EXPECT_EQ(Call("GET", "/api/v1/notifications/" + id)->status, 404);
  EXPECT_EQ(Call("DELETE", "/api/v1/notifications/" + id)->status, 404);
  EXPECT_FALSE(engine_->IsQueued(id));
  EXPECT_EQ(AlertFiles(), 1u);  // the copy
}

TEST_F(ApiFlowTest, ListPagesSortsAndCounts) {
  // n0 gets "Item 6", down to n6 with "Item 0". Sorted by name descending, the list is Item 6, 5,
  // 4, 3, ...; offset 2 with limit 3 gives Item 4, 3 and 2.
  for (int i = 0; i < 7; ++i) SaveQuiet("n" + std::to_string(i), "Item " + std::to_string(6 - i));
  const json page = Body(Call("GET", "/api/v1/notifications?sort=-name&offset=2&limit=3"));
  EXPECT_EQ(page["total"], 7);
  ASSERT_EQ(page["items"].size(), 3u);
  EXPECT_EQ(page["items"][0]["name"], "Item 4");
  EXPECT_EQ(page["items"][2]["name"], "Item 2");
  // Each is refused with 400: an unknown sort key, an unknown state, a limit of 0 or 1001, a
  // negative offset and a limit with trailing text.
  for (const char* bad :
       {"sort=size", "state=on", "limit=0", "limit=1001", "offset=-1", "limit=2x"}) {
    EXPECT_EQ(Call("GET", std::string("/api/v1/notifications?") + bad)->status, 400) << bad;
  }
}

// The text of an exported notification that runs a program when it sends.
std::string RunsProgramText() {
  AlertRecord r;
  r.name = "Runs a program";
  r.information_source = {kNoneSourceKey, "none"};
  r.format = {kNoneFormatKey, "none"};
  RunConfig run;
  run.application = "/usr/bin/touch";
  run.parameters = "/tmp/velmorant-api-test-never";
  // The sender is the run plugin, configured to start /usr/bin/touch.
  r.send = {kSendRunKey, WriteRunConfig(run)};
  r.schedule.start = Now();
  r.schedule.end = Now() + kTicksPerDay;
  // The file keeps its own sender instead of taking the default delivery.
  std::string text = AlertText(r, true);
  // The marker goes just before the closing tag, so it lands inside the alert_config element.
  text.insert(text.rfind("</alert_config>"), "<nodefault>1</nodefault>\r\n");
  return text;
}

TEST_F(ApiFlowTest, ProgramsAreAcceptedOnlyWhenAllowed) {
  const std::string text = RunsProgramText();
  // Posted as notification text. Without allowPrograms it is refused with 422, code 4308, and the
  // actions name the program.
  httplib::Result refused = Call("POST", "/api/v1/notifications", text, "application/x-velmorant");
  ASSERT_EQ(refused->status, 422) << refused->body;
  const json why = Body(refused);
  EXPECT_EQ(why["code"], 4308);
  ASSERT_FALSE(why["actions"].empty());
  EXPECT_NE(why["actions"][0].get<std::string>().find("/usr/bin/touch"), std::string::npos);
  EXPECT_EQ(AlertFiles(), 0u);
  // The same text inside JSON, and a sender named in a watch, follow the rule too.
  EXPECT_EQ(Call("POST", "/api/v1/notifications", json{{"text", text}}.dump())->status, 422);
  RunConfig run;
  run.application = "/usr/bin/touch";
  // A watch whose sender object names the run plugin falls under the same rule.
  const json watch = {
      {"name", "w"},
      {"address", "http://127.0.0.1:1/"},
      {"sender", {{"plugin", kSendRunKey}, {"configuration", WriteRunConfig(run)}}}};
  EXPECT_EQ(Call("POST", "/api/v1/notifications", watch.dump())->status, 422);
  EXPECT_EQ(AlertFiles(), 0u);

  // Permission is given either as a query flag or as a field of the JSON body.
  httplib::Result allowed =
      Call("POST", "/api/v1/notifications?allowPrograms=true", text, "application/x-velmorant");
  ASSERT_EQ(allowed->status, 201) << allowed->body;
  EXPECT_EQ(Body(allowed)["name"], "Runs a program");
  EXPECT_FALSE(Body(allowed)["actions"].empty());
  json allowed_watch = watch;
  allowed_watch["allowPrograms"] = true;
  EXPECT_EQ(Call("POST", "/api/v1/notifications", allowed_watch.dump())->status, 201);
  EXPECT_EQ(AlertFiles(), 2u);
}

// Each case gives its status and numbered code. In this table, 4304 is unparsable JSON, 4305 a
// body of the wrong shape or field values, 4311 a form body and 4310 notification text that is not
// one. 4306 is an unknown or bad id, 4307 an unknown route and 4303 a body over kMaxApiBody.
TEST_F(ApiFlowTest, RefusesBadBodiesWithTheirNumberedMessage) {
  SaveQuiet("a1", "Target");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    const char* type;
    int status;
    int code;
  };
  const std::string base = R"("name": "n", "address": "http://127.0.0.1:1/")";
  const std::vector<Case> cases = {
      {"POST", "/api/v1/notifications", "{\"name\": ", "application/json", 400, 4304},
      {"POST", "/api/v1/notifications", "[1, 2]", "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", "name=n", "application/x-www-form-urlencoded", 400, 4311},
      {"POST", "/api/v1/notifications", R"({"name": 5, "address": "http://a/"})",
       "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", R"({"address": "http://a/"})", "application/json", 422,
       4305},
      {"POST", "/api/v1/notifications", "{" + base + R"(, "everyMinutes": "10"})",
       "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", "{" + base + R"(, "everyMinutes": 0})", "application/json",
       422, 4305},
      {"POST", "/api/v1/notifications", "{" + base + R"(, "watch": {"kind": "x"}})",
       "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", "{" + base + R"(, "sender": "carrier pigeon"})",
       "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", "{" + base + R"(, "allowPrograms": "yes"})",
       "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", R"({"name": "n", "address": ""})", "application/json", 422,
       4305},
      {"POST", "/api/v1/notifications", "not a notification", "application/x-velmorant", 422, 4310},
      {"PATCH", "/api/v1/notifications/a1", R"({"enabled": "yes"})", "application/json", 422, 4305},
      {"PATCH", "/api/v1/notifications/a1", R"({"nmae": "typo"})", "application/json", 422, 4305},
      {"PATCH", "/api/v1/notifications/a1", R"({"name": "   "})", "application/json", 422, 4305},
      {"PATCH", "/api/v1/notifications/a1", R"({"schedule": {"pattern": "weekly"}})",
       "application/json", 422, 4305},
      {"PATCH", "/api/v1/notifications/a1",
       R"({"schedule": {"pattern": "daily", "start": "2030-02-30T08:00:00"}})", "application/json",
       422, 4305},
      {"PATCH", "/api/v1/notifications/nobody", R"({"name": "x"})", "application/json", 404, 4306},
      {"POST", "/api/v1/notifications/a1/run", R"({"force": 1})", "application/json", 422, 4305},
      {"POST", "/api/v1/notifications", std::string(kMaxApiBody + 1, 'x'), "application/json", 413,
       4303},
      {"GET", "/api/v1/nothing-here", "", "", 404, 4307},
      {"GET", "/api/v1/notifications/not.an.id", "", "", 404, 4306},
  };
  for (const Case& c : cases) {
    httplib::Result result = Call(c.method, c.path, c.body, c.type);
    const std::string what = std::string(c.method) + " " + c.path + " " + c.body.substr(0, 60);
    ASSERT_TRUE(result) << what;
    EXPECT_EQ(result->status, c.status) << what << "\n" << result->body;
    EXPECT_EQ(Body(result)["code"], c.code) << what << "\n" << result->body;
  }
  // Nothing refused was written.
  EXPECT_EQ(AlertFiles(), 1u);
  EXPECT_EQ(Body(Call("GET", "/api/v1/notifications/a1"))["name"], "Target");
}

TEST_F(ApiFlowTest, OpenApiDocumentsEveryRouteAndEveryDocumentedRouteAnswers) {
  // Builds (method, path) pairs from the OpenAPI document and from ApiRoutes, and requires the two
  // sets to match.
  const json document = json::parse(OpenApiDocument());
  ASSERT_EQ(document["openapi"], "3.0.3");
  std::set<std::pair<std::string, std::string>> documented;
  for (const auto& [path, operations] : document["paths"].items()) {
    for (const auto& [method, ignored] : operations.items()) {
      // In OpenAPI, a path-level "parameters" entry holds shared parameters, not an operation.
      if (method != "parameters") documented.insert({LowerAscii(method), path});
    }
  }
  WebUiHost host;
  std::mutex mutex;
  std::string token;
  // An empty host is enough here, since the routes are only listed and not called.
  PageContext context{&host, &token, {}, &mutex};
  std::set<std::pair<std::string, std::string>> routed;
  for (const ApiRoute& route : ApiRoutes(context)) {
    // Routes with an empty documented path are left out of the comparison.
    if (!route.documented.empty()) routed.insert({LowerAscii(route.method), route.documented});
  }
  EXPECT_EQ(documented, routed);

  // Each documented route answers through the server; the delete goes last.
  SaveQuiet("a1", "Documented");
  std::vector<std::pair<std::string, std::string>> calls(documented.begin(), documented.end());
  // Moves deletes to the end while keeping the order of the rest, so a1 still exists for every
  // other call.
  std::stable_partition(calls.begin(), calls.end(),
                        [](const auto& call) { return call.first != "delete"; });
  for (const auto& [method, path] : calls) {
    std::string concrete = path;
    // The placeholder becomes the saved notification's id.
    if (const size_t at = concrete.find("{id}"); at != std::string::npos) {
      concrete.replace(at, 4, "a1");
    }
    std::string upper = method;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    httplib::Result result = Call(upper, concrete);
    ASSERT_TRUE(result) << method << " " << path;
    EXPECT_NE(result->status, 404) << method << " " << path << "\n" << result->body;
    EXPECT_LT(result->status, 500) << method << " " << path << "\n" << result->body;
    // Any documented GET must succeed with the saved notification in place.
    if (method == "get") {
      EXPECT_EQ(result->status, 200) << path;
    }
  }
}

class FeedApiTest : public ApiFixture {};

TEST_F(FeedApiTest, TheAtomFeedParsesAndHoldsTheLastAlert) {
  HttpTestServer page([](const ReceivedRequest&) {
    CannedResponse response;
    response.headers = {{"Content-Type", "text/plain"}};
    // The text contains characters XML must escape, a control byte and a byte that is not valid
    // UTF-8, so the feed has to clean them up to stay parsable.
    response.body = "price <10> & \x01 falling \xff";
    return response;
  });
  // The title needs escaping in XML as well.
  const json watch = {{"name", "Price <watch> & more"},
                      {"address", page.Url("/price")},
                      {"watch", {{"kind", "contains"}, {"text", "falling"}}},
                      {"sender", "none"}};
  httplib::Result created = Call("POST", "/api/v1/notifications", watch.dump());
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string id = Body(created)["id"];
  ASSERT_EQ(Body(Call("POST", "/api/v1/notifications/" + id + "/run"))["outcome"], "sent");

  httplib::Result feed = client_->Get("/feed.atom?key=" + feed_key_);
  ASSERT_EQ(feed->status, 200);
  EXPECT_EQ(feed->get_header_value("Content-Type"), "application/atom+xml; charset=utf-8");
  const std::string path = dir_.File("feed.atom");
  WriteWhole(path, feed->body);
  const std::string script = dir_.File("read_feed.py");
  // feedparser's bozo flag reports malformed XML. The script's asserts make it exit non-zero on
  // any such problem or on a version other than Atom 1.0.
  WriteWhole(script,
             "import feedparser, sys\n"
             "d = feedparser.parse(sys.argv[1])\n"
             "assert not d.bozo, d.get('bozo_exception')\n"
             "assert d.version == 'atom10', d.version\n"
             "e = d.entries[0]\n"
             "print(len(d.entries))\n"
             "print(e.title)\n"
             "print(e.link)\n"
             "print('falling' in e.content[0].value)\n"
             "print(e.updated_parsed is not None)\n");
  // Debian's own Python, which has its feed parser package.
  const std::string command = "/usr/bin/python3 " + script + " " + path + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // A zero exit status means both asserts in the script passed.
  ASSERT_EQ(pclose(pipe), 0) << output << "\n" << feed->body;
  const std::string link =
      "http://127.0.0.1:" + std::to_string(ui_->port()) + "/alert/" + id + "/properties";
  // One entry, whose title comes back unescaped and whose link leads to the notification's
  // properties page. Its content holds the matched text, and its updated date parses.
  EXPECT_EQ(output, "1\nPrice <watch> & more\n" + link + "\nTrue\nTrue\n") << feed->body;

  // The entry was kept in the feed's own file and is read back by a new feed.
  std::string error;
  // Flush writes the entries to the data folder; a new SentFeed built on that folder must read the
  // same entry back.
  ASSERT_TRUE(feed_->Flush(&error)) << error;
  SentFeed reread(RealDisk(), dir_.File("data"));
  ASSERT_EQ(reread.Entries().size(), 1u);
  EXPECT_EQ(reread.Entries()[0].id, id);
}

}  // namespace
}  // namespace vlm::test
