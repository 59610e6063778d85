#include "ui/ui_events.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "builtin/builtin_table.h"
#include "engine/alert_file.h"
#include "manual_wait_clock.h"
#include "platform/paths.h"
#include "plugins/builtin_keys.h"
#include "test_support.h"
#include "ui/web_server.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

Json Data(const UiEvent& event) { return Json::parse(event.data); }

TEST(UiEventsTest, PopUpsCarryTheParsedConfigurationAndTheCutText) {
  UiEvents events;
  events.PostPopAlert("<is_top_most>1</is_top_most><is_tip>0</is_tip><close_time>7</close_time>",
                      "Line one\r\nline two");
  events.PostPopAlert("Failure notice (News)", std::string(200, 'x') + "\xFF");
  const std::vector<UiEvent> kept = events.Events();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "popup");
  const Json first = Data(kept[0]);
  EXPECT_EQ(first["is_top_most"], true);
  EXPECT_EQ(first["is_tip"], false);
  EXPECT_EQ(first["close_time"], 7);
  EXPECT_EQ(first["tip"], "Line one  line two");
  EXPECT_EQ(first["message"], "Line one\r\nline two");
  // A caption in the configuration's place gives the defaults; bytes that
  // are not UTF-8 reach the page as U+FFFD instead of breaking the event.
  const Json second = Data(kept[1]);
  EXPECT_EQ(second["is_tip"], true);
  EXPECT_EQ(second["is_top_most"], false);
  EXPECT_EQ(second["close_time"], 0);
  EXPECT_EQ(second["tip"], std::string(180, 'x') + "...");
  EXPECT_EQ(second["message"], std::string(200, 'x') + "\xEF\xBF\xBD");
  EXPECT_LT(kept[0].seq, kept[1].seq);
}

TEST(UiEventsTest, TheQueueIsBoundedAndPagesGetWhatTheyMissed) {
  UiEventsOptions options;
  options.max_events = 3;
  UiEvents events(options);
  for (int i = 1; i <= 5; ++i) events.PostPopAlert("", "alert " + std::to_string(i));
  ASSERT_EQ(events.Events().size(), 3u);
  EXPECT_EQ(Data(events.Events().front())["message"], "alert 3");

  // No page had them: the first page gets the kept ones, the next none.
  UiEvents::Opened first = events.OpenStream("");
  ASSERT_EQ(first.events.size(), 3u);
  EXPECT_EQ(events.OpenStream("").events.size(), 0u);

  // A page that reconnects with the last event it saw gets the rest, even
  // though another page had them; one of another run starts afresh.
  const std::string since = events.instance() + "-" + std::to_string(first.events[0].seq);
  EXPECT_EQ(events.OpenStream(since).events.size(), 2u);
  EXPECT_EQ(events.OpenStream("other1-3").events.size(), 0u);

  // A live stream sees new events once.
  events.PostPopAlert("", "alert 6");
  std::vector<UiEvent> got;
  EXPECT_EQ(events.Wait(first.stream, &first.after, 1s, &got), UiEvents::Next::kEvents);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Data(got[0])["message"], "alert 6");
  got.clear();
  EXPECT_EQ(events.Wait(first.stream, &first.after, 10ms, &got), UiEvents::Next::kIdle);
  EXPECT_TRUE(events.Find(events.instance() + "-6"));
  EXPECT_FALSE(events.Find(events.instance() + "-1")) << "dropped from the queue";
}

TEST(UiEventsTest, TheOldestStreamGivesWayAndCloseEndsAll) {
  UiEventsOptions options;
  options.max_streams = 2;
  UiEvents events(options);
  UiEvents::Opened a = events.OpenStream("");
  UiEvents::Opened b = events.OpenStream("");
  UiEvents::Opened c = events.OpenStream("");
  EXPECT_EQ(events.open_streams(), 2u);
  std::vector<UiEvent> got;
  EXPECT_EQ(events.Wait(a.stream, &a.after, 10ms, &got), UiEvents::Next::kSuperseded);
  EXPECT_EQ(events.Wait(b.stream, &b.after, 10ms, &got), UiEvents::Next::kIdle);
  events.CloseStream(a.stream);
  events.CloseStream(b.stream);
  EXPECT_EQ(events.open_streams(), 1u);

  // Close wakes a waiting stream at once: on a wait clock that stands
  // still, nothing else could end the wait.
  test::ManualWaitClock waits;
  std::thread closer([&] {
    waits.AwaitWaitsBegun(1);
    events.Close();
  });
  EXPECT_EQ(events.Wait(c.stream, &c.after, 10s, &got), UiEvents::Next::kClosed);
  closer.join();
  events.PostPopAlert("", "after the end");
  EXPECT_TRUE(events.Events().empty());
}

// The web UI with its queue over a data folder of its own.
class EventStreamTest : public test::WebUiFixture {
 protected:
  void Prepare(EngineSettings*, WebUiHost* host) override {
    UiEventsOptions options;
    options.max_streams = 2;
    events_ = std::make_shared<UiEvents>(options);
    host->events = events_;
  }
  void TearDown() override {
    events_->Close();
    WebUiFixture::TearDown();
  }

  // A page's stream on a thread of its own, collecting what arrives.
  struct Reader {
    std::mutex mutex;
    std::string text;
    std::atomic<bool> ended{false};
    int status = 0;
    std::thread thread;
    bool Has(const std::string& part) {
      std::lock_guard<std::mutex> guard(mutex);
      return text.find(part) != std::string::npos;
    }
    ~Reader() {
      if (thread.joinable()) thread.join();
    }
  };
  void Read(Reader* reader, httplib::Headers headers) {
    const int port = ui_->port();
    reader->thread = std::thread([reader, headers, port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      auto result = client.Get(
          "/events", headers,
          [reader](const httplib::Response& response) {
            reader->status = response.status;
            return true;
          },
          [reader](const char* data, size_t length) {
            std::lock_guard<std::mutex> guard(reader->mutex);
            reader->text.append(data, length);
            return true;
          });
      reader->ended.store(true);
    });
  }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::shared_ptr<UiEvents> events_;
};

TEST_F(EventStreamTest, APageReceivesAPostedPopUpAndTheStreamEndsWithTheServer) {
  Reader page;
  Read(&page, Browser());
  ASSERT_TRUE(WaitFor([&] { return page.Has("event: hello"); })) << page.text;
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.Has("\"youHaveAnAlert\":\"You have an alert...\""));

  events_->PostPopAlert("<close_time>9</close_time>", "Disk <full> at https://example.org/x");
  ASSERT_TRUE(WaitFor([&] { return page.Has("event: popup"); })) << page.text;
  std::string line;
  {
    std::lock_guard<std::mutex> guard(page.mutex);
    const size_t at = page.text.find("event: popup\ndata: ");
    line = page.text.substr(at + 19, page.text.find('\n', at + 19) - at - 19);
    EXPECT_NE(page.text.find("id: " + events_->instance() + "-1\n"), std::string::npos);
  }
  const Json data = Json::parse(line);
  EXPECT_EQ(data["message"], "Disk <full> at https://example.org/x");
  EXPECT_EQ(data["close_time"], 9);

  // Stopping the server ends an open stream promptly.
  const auto started = std::chrono::steady_clock::now();
  ui_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(WaitFor([&] { return page.ended.load(); }));
}

TEST_F(EventStreamTest, StreamsAreBoundedSoPagesNeverStarveRequests) {
  EXPECT_EQ(httplib::Client("127.0.0.1", ui_->port()).Get("/events")->status, 403)
      << "the token cookie is needed";
  Reader first, second, third;
  Read(&first, Browser());
  ASSERT_TRUE(WaitFor([&] { return first.Has("event: hello"); }));
  Read(&second, Browser());
  ASSERT_TRUE(WaitFor([&] { return second.Has("event: hello"); }));
  Read(&third, Browser());
  // The oldest page is told and its stream ends; the others stay.
  ASSERT_TRUE(WaitFor([&] { return first.ended.load(); })) << first.text;
  EXPECT_TRUE(first.Has("event: superseded"));
  EXPECT_TRUE(WaitFor([&] { return events_->open_streams() == 2; }));
  EXPECT_FALSE(second.ended.load());

  // Ordinary pages are still served, several at once.
  std::vector<std::thread> requests;
  std::atomic<int> served{0};
  for (int i = 0; i < 6; ++i) {
    requests.emplace_back([&] {
      httplib::Client client("127.0.0.1", ui_->port());
      auto result = client.Get("/", Browser());
      if (result && result->status == 200) served.fetch_add(1);
    });
  }
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(served.load(), 6);
  ui_->Stop();
}

TEST_F(EventStreamTest, AnExpiredNotificationIsDeletedAndThePagesAreTold) {
  AlertRecord record;
  record.id = "expired1";
  record.name = "Old news";
  record.information_source = {kNoneSourceKey, "none"};
  record.format = {"7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5", "none"};
  record.send = {kNoneSenderKey, "none"};
  AlertStore store;
  store.base_folder = dir_.path();
  store.temp_folder = dir_.File("temp");
  std::string error;
  ASSERT_TRUE(SaveAlert(store, record, dir_.File("data"), &error)) << error;
  const std::string path = AlertFilePath(dir_.File("data"), "expired1");
  AlertRecord loaded;
  ASSERT_TRUE(LoadAlertFile(store, path, {}, &loaded, &error)) << error;

  Reader page;
  Read(&page, Browser());
  ASSERT_TRUE(WaitFor([&] { return page.Has("event: hello"); }));
  events_->PostAlertDeleted("expired1");
  ASSERT_TRUE(WaitFor([&] { return page.Has("event: deleted\ndata: {\"id\":\"expired1\"}"); }))
      << page.text;
  EXPECT_FALSE(std::filesystem::exists(path));
  ui_->Stop();
}

}  // namespace
}  // namespace vlm
