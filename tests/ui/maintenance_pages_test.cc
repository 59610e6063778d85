// The update notice from the update check to the upgrade download, the
// information boxes and the publisher update, through a running main window
// and a local HTTP server of the tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/update_check.h"
#include "builtin/builtin_table.h"
#include "engine/alert_file.h"
#include "http_test_server.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "ui/maintenance_state.h"
#include "ui/publisher_update.h"
#include "ui/web_server.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;

using test::Contains;

// Records what would have been opened; xdg-open "succeeds".
class RecordingStarter : public ProcessStarter {
 public:
  // A process that has already ended: Wait returns {true, 0} at once, whatever the timeout, so
  // callers never block on it.
  class Done : public Process {
   public:
    WaitResult Wait(std::chrono::milliseconds) override { return {true, 0}; }
  };
  // Records each request under the lock and always reports success with a finished process. The
  // error text is never touched. The lock is there because the upgrade is polled for rather than
  // awaited, so Start may run away from the test's thread.
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string*) override {
    std::lock_guard<std::mutex> guard(mutex);
    started.push_back(request);
    *process = std::make_unique<Done>();
    return true;
  }
  // Returns a copy taken under the lock, so the test can read the list while another thread could
  // still append to it.
  std::vector<StartRequest> Started() {
    std::lock_guard<std::mutex> guard(mutex);
    return started;
  }
  std::mutex mutex;
  std::vector<StartRequest> started;
};

// Update text as the update check returns it. The description holds a line break and markup, so
// the notice page's escaping can be checked. Its download_url is rewritten to the local server's
// address before the notice is posted.
constexpr char kUpdateText[] =
    "<update><title>Velmorant 2.2</title><version>2.2</version>"
    "<update_time>2024-07-01</update_time>"
    "<description>Faster checks.\nSee <b>notes</b>.</description>"
    "<information_url>https://example.org/notes</information_url>"
    "<download_url>PLACEHOLDER</download_url></update>";

class MaintenanceTest : public test::WebUiFixture {
 protected:
  // The maintenance state keeps its temp folder inside the test directory, sends every process
  // start to the recorder, and gives up downloads after 10 s. It is handed to the host before the
  // web UI starts.
  void Prepare(EngineSettings*, WebUiHost* host) override {
    state_ = std::make_shared<MaintenanceState>(dir_.File("temp"), kInfoboxCloseNote);
    state_->processes = &starter_;
    state_->http.total_timeout = 10s;
    host->maintenance = state_;
  }

  // Pages as their text, commands as their status.
  std::string Get(const std::string& path) {
    const auto res = WebUiFixture::Get(path);
    // A missing response gives an empty page, so the Contains checks fail instead of dereferencing
    // nothing.
    return res ? res->body : "";
  }
  int Post(const std::string& path, httplib::Params form = {}) {
    const auto res = WebUiFixture::Post(path, std::move(form));
    // 0 means no response at all, which no HTTP status uses.
    return res ? res->status : 0;
  }
  void WaitForUpgrade() {
    // Polls up to 500 times at 10 ms, about five seconds. If the upgrade is still running after
    // that, the test fails.
    for (int i = 0; i < 500 && state_->upgrading(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(state_->upgrading());
  }

  RecordingStarter starter_;
  std::shared_ptr<MaintenanceState> state_;
};

TEST_F(MaintenanceTest, UpdateCheckToNoticeToUpgrade) {
  test::HttpTestServer server([&](const test::ReceivedRequest& request) {
    test::CannedResponse response;
    // Any target starting with /updates gets the update text. Every other target, such as the
    // download, gets the installer bytes.
    response.body = request.target.rfind("/updates", 0) == 0 ? std::string(kUpdateText)
                                                             : std::string("installer bytes");
    return response;
  });
  // The served text names the server's own download address.
  UpdateCheckSetup setup{server.Url("/updates.asp"), "install-1", dir_.File("data"), {}};
  setup.http.total_timeout = 10s;
  std::string text, error;
  // The request must carry the version and the install id as query parameters, as the expectation
  // two lines down shows.
  ASSERT_TRUE(CheckForUpdate(setup, RealDisk(), &text, &error)) << error;
  // Points the notice's download address at this server, so the upgrade fetches the installer from
  // it.
  ReplaceAll(&text, "PLACEHOLDER", server.Url("/get/velmorant-2.2.deb"));
  EXPECT_EQ(server.Requests().at(0).target, "/updates.asp?of=1&ver=2.1&id=install-1");
  // The same news again is no news: the history is in the status file.
  std::string again;
  EXPECT_FALSE(CheckForUpdate(setup, RealDisk(), &again, &error));

  // The list links to the notice only after an update has been posted to the state.
  EXPECT_FALSE(Contains(Get("/"), "/update-notice"));
  state_->PostUpdate(text);
  EXPECT_TRUE(Contains(Get("/"), "href=\"/update-notice\""));
  const std::string page = Get("/update-notice");
  EXPECT_TRUE(Contains(page, "<title>Velmorant 2.2 - Velmorant</title>"));
  // The description keeps its line break, and its markup is shown as text, not as tags.
  EXPECT_TRUE(Contains(page, "Faster checks.\nSee &lt;b&gt;notes&lt;/b&gt;."));
  EXPECT_TRUE(Contains(page, "<a href=\"https://example.org/notes\""));
  EXPECT_TRUE(Contains(page, "action=\"/update-notice/upgrade\""));

  // The upgrade command answers 200 and finishes later, so the checks wait for it first.
  ASSERT_EQ(Post("/update-notice/upgrade"), 200);
  WaitForUpgrade();
  // The download is stored as upgrade.deb in the temp folder, with the extension the download
  // address ends in. The stored file is then the only thing handed to xdg-open.
  const std::string file = dir_.File("temp") + "/upgrade.deb";
  EXPECT_EQ(test::ReadWhole(file), "installer bytes");
  const std::vector<StartRequest> started = starter_.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "xdg-open");
  EXPECT_EQ(started[0].arguments, std::vector<std::string>{file});
  // Done: the notice is gone from the list.
  EXPECT_FALSE(Contains(Get("/"), "href=\"/update-notice\""));
}

// Neither address here is a web address. The information link and the upgrade form are left out, a
// posted upgrade is refused with 400, and nothing is started.
TEST_F(MaintenanceTest, OnlyWebAddressesAreLinkedOrDownloaded) {
  state_->PostUpdate(
      "<title>x</title><description>d</description>"
      "<information_url>javascript:alert(1)</information_url>"
      "<download_url>file:///etc/passwd</download_url>");
  const std::string page = Get("/update-notice");
  EXPECT_FALSE(Contains(page, "javascript:"));
  EXPECT_FALSE(Contains(page, "/update-notice/upgrade"));
  EXPECT_EQ(Post("/update-notice/upgrade"), 400);
  EXPECT_TRUE(starter_.Started().empty());
}

// The last part of the address has no extension, so the address itself is handed to the opener.
// Nothing is fetched, and the server sees no request.
TEST_F(MaintenanceTest, DownloadAddressWithoutExtensionIsOpenedItself) {
  test::HttpTestServer server([](const test::ReceivedRequest&) { return test::CannedResponse{}; });
  const std::string address = server.Url("/download");  // host "127.0.0.1": no extension
  std::string opened, error;
  ASSERT_TRUE(DownloadAndOpen(address, dir_.File("temp"), {}, starter_, &opened, &error));
  EXPECT_EQ(opened, address);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MaintenanceTest, InformationBoxesAndTheirBits) {
  // The close note is turned off by the stored bits; the tour is offered.
  std::string list = Get("/");
  EXPECT_TRUE(Contains(list, "action=\"/infobox/1\""));
  EXPECT_FALSE(Contains(list, "action=\"/infobox/2\""));
  // Closed for this run only: nothing is written.
  EXPECT_EQ(Post("/infobox/1"), 303);
  EXPECT_FALSE(Contains(Get("/"), "action=\"/infobox/1\""));
  std::string value;
  // Closing without the tick leaves the stored bits unwritten.
  EXPECT_FALSE(registry_.GetValue(SettingsKey("settings"), "infobox", &value));
  // Ticked: the bit is written at once, beside the bits already set.
  EXPECT_EQ(Post("/infobox/1", {{"never", "1"}}), 303);
  ASSERT_TRUE(registry_.GetValue(SettingsKey("settings"), "infobox", &value));
  EXPECT_EQ(value, "3");
  // A box number the page does not know gives 404.
  EXPECT_EQ(Post("/infobox/7"), 404);
}

TEST_F(MaintenanceTest, PublisherUpdateTakesOverProtectedParts) {
  AlertRecord local;
  local.id = "local-1";
  local.name = "Old name";
  local.universal_id = "pub 42&x";
  // Source and start date are marked as parts the publisher may take over; the format is not, so
  // it stays local.
  local.protect = kProtectSource | kProtectStartDate;
  local.information_source = {kNoneSourceKey, "none"};
  local.format = {kMessageBuilderKey, "<message>mine</message>"};
  local.send = {kNoneSenderKey, "none"};
  local.schedule.start = test::At(2024, 1, 1, 7, 30, 0);
  local.schedule.end = test::At(2099, 1, 1, 0, 0, 0);
  std::string error;
  AlertStore store;
  store.base_folder = dir_.path();
  // Saved into the data folder, where the publisher update later rewrites the same file.
  ASSERT_TRUE(SaveAlert(store, local, dir_.File("data"), &error)) << error;

  AlertRecord published = local;
  published.name = "New name";
  published.information_source = {kWebPageSourceKey, "<url>http://example.org/</url>"};
  published.format = {kMessageBuilderKey, "<message>theirs</message>"};
  published.schedule.start = test::At(2024, 5, 6, 22, 0, 0);
  const std::string text = AlertText(published, true);
  test::HttpTestServer server([&](const test::ReceivedRequest&) {
    test::CannedResponse response;
    response.body = text;
    return response;
  });
  EXPECT_FALSE(Contains(Get("/"), "/publisher-updates"));  // no directory address
  // Storing a directory address in the options is what brings the publisher-updates link onto the
  // list.
  ASSERT_TRUE(registry_.SetValue(SettingsKey("options"), "directoryUrl",
                                 server.Url("/vovadozavided/"), &error));
  EXPECT_TRUE(Contains(Get("/"), "/publisher-updates"));
  EXPECT_TRUE(Contains(Get("/publisher-updates"), "/alert/local-1/publisher-update"));

  EXPECT_EQ(Post("/alert/local-1/publisher-update"), 303);
  ASSERT_EQ(server.Requests().size(), 1u);
  // The universal id is percent-encoded in the query, with space as %20 and & as %26, so its &
  // cannot start a new parameter.
  EXPECT_EQ(server.Requests()[0].target,
            "/vovadozavided/get_alerterid.asp?id=pub%2042%26x&ver=2.1");
  AlertRecord updated;
  ASSERT_TRUE(
      LoadAlertFile(store, AlertFilePath(dir_.File("data"), "local-1"), {}, &updated, &error))
      << error;
  EXPECT_EQ(updated.name, "New name");
  EXPECT_EQ(updated.information_source, published.information_source);
  EXPECT_EQ(updated.format, local.format);  // not the publisher's to change
  // The day is taken from the publisher's start, while the 07:30 time of day stays from the local
  // record.
  EXPECT_EQ(updated.schedule.start, test::At(2024, 5, 6, 7, 30, 0));
  // The list reports the update afterwards.
  EXPECT_TRUE(Contains(Get("/"), "was updated from its publisher"));
}

}  // namespace
}  // namespace vlm
