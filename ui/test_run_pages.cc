/*
 * Runs a notification on demand from the list's Test form and shows the outcome through a
 * post-then-redirect. The POST handler runs the test, keeps the record and result on an in-memory
 * shelf under a fresh key, and redirects to a GET address carrying that key. The result handler
 * looks that key up. Both handlers share the shelf, which locks on each call and drops the oldest
 * entry beyond 32, so an unknown key answers 404 with a new test form. TestRunAlert either calls
 * the overload without the flag or, with send_anyway, runs a stripped copy and then hands the
 * engine the reloaded stored record.
 */
#include "ui/test_run_pages.h"

#include <deque>

#include "platform/messages.h"
#include "platform/uuid.h"
#include "ui/alert_commands.h"
#include "ui/html.h"
#include "ui/list_messages.h"
#include "ui/page_messages.h"
#include "ui/pages.h"

namespace vlm {
namespace {

// Keep trims the shelf back to this many results, oldest first.
constexpr size_t kKeptResults = 32;

// The id is encoded as a path segment here and HTML-escaped only where the path goes into a page.
std::string TestPath(std::string_view id) { return "/alert/" + UrlSegment(id) + "/test"; }

struct KeptResult {
  std::string key;
  AlertRecord record;
  RunResult result;
  bool send_anyway = false;
};

class ResultShelf {
 public:
  // The key is made before taking the lock. Trimming only pops from the front, so back() is still
  // the entry just added.
  std::string Keep(KeptResult kept) {
    kept.key = NewId();
    std::lock_guard<std::mutex> guard(mutex_);
    results_.push_back(std::move(kept));
    while (results_.size() > kKeptResults) results_.pop_front();
    return results_.back().key;
  }
  // The key must match together with the notification id, so a key cannot show its result under
  // another notification's path. The entry is copied out under the lock because a later Keep may
  // pop it.
  bool Find(const std::string& id, const std::string& key, KeptResult* found) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const KeptResult& kept : results_) {
      if (kept.key == key && kept.record.id == id) {
        *found = kept;
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::deque<KeptResult> results_;
};

}  // namespace

std::string TestForm(const AlertRecord& record, std::string_view token) {
  return "<form method=\"post\" class=\"test-form\" action=\"" + HtmlEscape(TestPath(record.id)) +
         "\">" + TokenField(token) +
         "<label class=\"check\"><input type=\"checkbox\" name=\"send_anyway\" value=\"1\"> " +
         HtmlEscape(Message(msg::kTestSendAnyway)) +
         "</label><button type=\"submit\">Test</button></form>";
}

bool TestRunAlert(const WebUiHost& host, std::string_view id, bool send_anyway, RunResult* result,
                  AlertRecord* record, std::string* error) {
  if (!send_anyway) return TestRunAlert(host, id, result, record, error);
  AlertRecord stored;
  if (!LoadAlert(host, id, &stored, error)) return false;
  if (host.engine == nullptr) {
    *error = Message(msg::kUiInternalError);
    return false;
  }
  // Only the copy is stripped; `stored` goes back to the caller unchanged for display.
  AlertRecord trial = stored;
  // No tests pass at once and leave the change history alone; without the
  // duplicate check the message is neither refused nor remembered as sent.
  trial.tests.clear();
  trial.duplicate_check = 0;
  // A single-record run; only the first result is used.
  std::vector<RunResult> results = host.engine->RunNow(std::vector<AlertRecord>{trial});
  // The run queued the trial copy again; its job goes back to the stored
  // notification, with the status the run wrote.
  AlertRecord after;
  // When this reload fails the engine is not updated, and the function still returns the result if
  // the run gave one.
  if (LoadAlert(host, id, &after, error)) host.engine->Update(after);
  if (results.empty()) {
    *error = Message(msg::kUiInternalError);
    return false;
  }
  *result = std::move(results.front());
  if (record != nullptr) *record = std::move(stored);
  return true;
}

// Captures the context's host and token pointers, and a shelf shared by the two handlers.
TestRunPages MakeTestRunPages(PageContext& context) {
  WebUiHost* host = context.host;
  const std::string* token = context.token;
  auto shelf = std::make_shared<ResultShelf>();
  TestRunPages pages;
  pages.run = [host, token, shelf](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    KeptResult kept;
    kept.send_anyway = req.get_param_value("send_anyway") == "1";
    std::string error;
    // Every failure, a load failure included, answers 404 with the error's message page.
    if (!TestRunAlert(*host, id, kept.send_anyway, &kept.result, &kept.record, &error)) {
      SendHtml(res, MessagePage("Test run", error, *token, true), 404);
      return;
    }
    SeeOther(res, TestPath(id) + "/" + shelf->Keep(std::move(kept)));
  };
  pages.result = [token, shelf](const httplib::Request& req, httplib::Response& res) {
    KeptResult kept;
    // The first capture is the notification id, the second the shelf key.
    if (!shelf->Find(req.matches[1], req.matches[2], &kept)) {
      // A record holding only the id is enough for TestForm to post to the right test path again.
      AlertRecord gone;
      gone.id = req.matches[1];
      SendHtml(res,
               RenderPage("Test Results",
                          "<p>" + HtmlEscape(Message(msg::kTestResultGone)) + "</p>" +
                              TestForm(gone, *token) +
                              "<div class=\"buttons\"><a class=\"button\" href=\"/\">Back to the "
                              "list</a></div>",
                          *token),
               404);
      return;
    }
    SendHtml(res, TestRunPage(kept.record, kept.result, *token, kept.send_anyway));
  };
  return pages;
}

}  // namespace vlm
