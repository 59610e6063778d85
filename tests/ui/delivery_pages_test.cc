/*
 * Tests two web UI pages: the unauthenticated /health endpoint and the /delivery log of the
 * outbox. HealthPagesTest::Prepare builds a HealthMonitor and an Outbox, and gives both to the
 * WebUiHost that the fixture serves. The outbox sends through a SwitchedSender member. Each test
 * then drives the monitor or outbox directly through RunEnded, reads the pages over HTTP, and
 * checks status codes, escaping and the outbox size. Delivery commands go through the fixture's
 * Post helper, and a raw post without the form token must change nothing.
 */
#include "ui/delivery_pages.h"

#include "engine/health.h"
#include "engine/outbox.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using test::Contains;

// A sender that fails until told otherwise.
class SwitchedSender : public PipelinePlugins {
 public:
  // Starts false, so every Send fails until the test sets it. It is atomic so the test's write and
  // Send's read need no lock.
  std::atomic<bool> up{false};
  // The other plugin calls return default results; these tests only flip Send's answer.
  PluginCallResult GetData(const std::string&, const std::string&) override { return {}; }
  PluginCallResult Test(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Format(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Send(const std::string&, const std::string&, std::string_view) override {
    // The two answers differ in the second field; the failing one also carries a mail-server error
    // text.
    if (up.load()) return {true, true, {}, {}};
    return {true, false, "550 <mailbox> unavailable", {}};
  }
};

class HealthPagesTest : public test::WebUiFixture {
 protected:
  // Gives the host a health monitor with default settings and an outbox on the real disk, stored
  // in the temporary folder's "data" directory and sending through sender_.
  void Prepare(EngineSettings*, WebUiHost* host) override {
    HealthSettings health;
    health_ = std::make_shared<HealthMonitor>(health);
    OutboxSettings outbox;
    outbox.disk = &RealDisk();
    outbox.data_folder = dir_.File("data");
    // The outbox keeps a raw pointer to sender_, so the member must stay alive while the outbox
    // may send.
    outbox.plugins = &sender_;
    outbox_ = std::make_shared<Outbox>(outbox);
    host->health = health_;
    host->outbox = outbox_;
  }
  SwitchedSender sender_;
  std::shared_ptr<HealthMonitor> health_;
  std::shared_ptr<Outbox> outbox_;
};

TEST_F(HealthPagesTest, HealthAnswersWithoutTokenButNotToAForeignHost) {
  // client_ sends no token, yet /health still answers 200 with its plain-text body.
  httplib::Result ok = client_->Get("/health");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "ok\n");

  RunReport failed;
  failed.id = "a";
  failed.name = "Secret name";
  failed.outcome = RunOutcome::kFailed;
  failed.reason = "secret reason";
  // Three failures of one id count as one failing notification. The exact body shows that neither
  // the name nor the reason is exposed.
  for (int i = 0; i < 3; ++i) health_->RunEnded(failed);
  httplib::Result degraded = client_->Get("/health");
  ASSERT_TRUE(degraded);
  EXPECT_EQ(degraded->status, 503);
  EXPECT_EQ(degraded->body, "degraded: 1 failing, 0 overdue, 0 undelivered\n");

  // The Host check holds here as everywhere; nothing else opens without a token.
  httplib::Result foreign = client_->Get("/health", {{"Host", "evil.example:80"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // Every page other than /health refuses a request without a token, and the refusal does not
  // carry the notification's name.
  httplib::Result page = client_->Get("/delivery");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_FALSE(Contains(page->body, "Secret name"));
}

TEST_F(HealthPagesTest, DeliveryLogShowsAttemptsAndRetryNowAndDiscardWork) {
  RunReport report;
  report.id = "a";
  report.name = "Prices & <co>";
  report.outcome = RunOutcome::kFailed;
  // A tried send with a failed outcome puts the message in the outbox; the sender key is later
  // shown on the page.
  report.send = {"mail-key", ""};
  report.send_tried = true;
  report.message = "first alert";
  report.reason = "550 <mailbox> unavailable";
  outbox_->RunEnded(report);
  report.message = "second alert";
  // A second report for the same id is queued separately, as the two waiting entries below
  // confirm.
  outbox_->RunEnded(report);

  httplib::Result page = Get("/delivery");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_TRUE(Contains(page->body, "Prices &amp; &lt;co&gt;"));
  EXPECT_TRUE(Contains(page->body, "mail-key"));
  EXPECT_TRUE(Contains(page->body, "550 &lt;mailbox&gt; unavailable"));
  EXPECT_TRUE(Contains(page->body, "first alert"));
  // The raw "<mailbox>" text appears nowhere, so the reason is only ever written escaped.
  EXPECT_FALSE(Contains(page->body, "<mailbox>"));

  const std::vector<OutboxMessage> waiting = outbox_->Waiting();
  ASSERT_EQ(waiting.size(), 2u);
  // Delivery commands address a message by its outbox sequence number.
  const std::string first = "/delivery/" + std::to_string(waiting[0].seq);
  const std::string second = "/delivery/" + std::to_string(waiting[1].seq);
  // A command without the form token changes nothing.
  httplib::Result refused = client_->Post(first + "/discard", Browser(), httplib::Params{});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(outbox_->size(), 2u);

  ASSERT_TRUE(Post(first + "/discard"));
  EXPECT_EQ(outbox_->size(), 1u);
  sender_.up = true;
  // The sender is up before the retry is requested; the outbox size is checked only after the tick
  // below.
  ASSERT_TRUE(Post(second + "/retry"));
  outbox_->RetryDue();  // the retry thread's tick, in the test's hands
  EXPECT_EQ(outbox_->size(), 0u);
  page = Get("/delivery");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Contains(page->body, "delivered late"));
  EXPECT_TRUE(Contains(page->body, "The outbox is empty."));
}

}  // namespace
}  // namespace vlm
