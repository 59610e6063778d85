/*
 * Serves the delivery log page, the retry and discard commands for waiting outbox messages, and
 * the plain-text health check. Each handler holds a pointer to the context and reads the host's
 * outbox or health monitor on every request, answering 404 when that part is missing. The log
 * renders two tables from the outbox, Waiting and Attempts; each waiting row posts to
 * /delivery/<seq>/retry or /discard, and the command then redirects back to /delivery.
 */
#include "ui/delivery_pages.h"

#include <cstdlib>

#include "engine/health.h"
#include "engine/health_messages.h"
#include "engine/outbox.h"
#include "platform/messages.h"
#include "ui/html.h"
#include "ui/pages.h"

namespace vlm {
namespace {

// Every cell's text is escaped, including names, senders and reasons.
std::string Cell(std::string_view text) { return "<td>" + HtmlEscape(text) + "</td>"; }

std::string AttemptsTable(const std::vector<DeliveryAttempt>& attempts) {
  if (attempts.empty()) return "<p class=\"empty\">No delivery was attempted yet.</p>";
  std::string out =
      "<table class=\"delivery-attempts\"><thead><tr><th>Time</th><th>Notification</th>"
      "<th>Sender</th><th>Outcome</th><th>Reason</th></tr></thead><tbody>";
  for (const DeliveryAttempt& a : attempts) {
    // from_outbox splits each result in two: a successful retry from the outbox reads "delivered
    // late", and a failed one reads "retry failed".
    const char* outcome = a.ok ? (a.from_outbox ? "delivered late" : "delivered")
                               : (a.from_outbox ? "retry failed" : "failed");
    out += std::string("<tr class=\"") + (a.ok ? "ok" : "failed") + "\">" +
           Cell(FormatTimeStamp(a.time)) + Cell(a.name) + Cell(a.sender) + Cell(outcome) +
           Cell(a.reason) + "</tr>";
  }
  return out + "</tbody></table>";
}

std::string WaitingTable(const std::vector<OutboxMessage>& waiting, std::string_view token) {
  if (waiting.empty()) return "<p class=\"empty\">The outbox is empty.</p>";
  std::string out =
      "<table class=\"outbox\"><thead><tr><th>Notification</th><th>Kept since</th>"
      "<th>Retries</th><th>Next retry</th><th>Last reason</th><th>Message</th><th></th></tr>"
      "</thead><tbody>";
  for (const OutboxMessage& m : waiting) {
    // The address carries the message's seq, which the command handler parses back.
    const std::string base = "/delivery/" + std::to_string(m.seq);
    // The preview is at most the first 200 bytes and is cut at the first NUL byte.
    std::string preview = m.message.substr(0, 200);
    if (const size_t nul = preview.find('\0'); nul != std::string::npos) preview.resize(nul);
    out += "<tr>" + Cell(m.name) + Cell(FormatTimeStamp(m.created)) +
           Cell(std::to_string(m.attempts)) + Cell(FormatTimeStamp(m.next_try)) + Cell(m.reason) +
           Cell(preview) + "<td>" + PostButton(base + "/retry", "Retry now", token) +
           PostButton(base + "/discard", "Discard", token, "Discard this alert for good?") +
           "</td></tr>";
  }
  return out + "</tbody></table>";
}

}  // namespace

DeliveryPages MakeDeliveryPages(PageContext& context) {
  PageContext* c = &context;
  DeliveryPages pages;
  pages.health = [c](const httplib::Request&, httplib::Response& res) {
    if (!c->host->health) {
      res.status = 404;
      return;
    }
    const HealthCounts counts = c->host->health->Unhealthy();
    // Degraded answers 503, and otherwise 200, with the summary as one line of text.
    res.status = counts.degraded() ? 503 : 200;
    res.set_content(HealthSummary(counts) + "\n", "text/plain; charset=utf-8");
  };
  pages.log = [c](const httplib::Request&, httplib::Response& res) {
    if (!c->host->outbox) {
      res.status = 404;
      return;
    }
    const Outbox& outbox = *c->host->outbox;
    const std::string body = "<h2>Waiting in the outbox</h2>" +
                             WaitingTable(outbox.Waiting(), *c->token) +
                             "<h2>Delivery attempts</h2>" + AttemptsTable(outbox.Attempts()) +
                             "<div class=\"buttons\"><a class=\"button\" href=\"/\">Back to the "
                             "list</a></div>";
    SendHtml(res, RenderPage("Delivery log", body, *c->token));
  };
  pages.command = [c](const httplib::Request& req, httplib::Response& res) {
    if (!c->host->outbox) {
      res.status = 404;
      return;
    }
    // The first capture is read as a decimal seq. A second capture of "retry" asks for a retry,
    // and any other value discards.
    const std::uint64_t seq = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
    Outbox& outbox = *c->host->outbox;
    const bool done = req.matches[2] == "retry" ? outbox.RetryNow(seq) : outbox.Discard(seq);
    // When the outbox reports that it did not act on that seq, the page shows a message with 404
    // instead of redirecting.
    if (!done) {
      SendHtml(res, MessagePage("Delivery log", Message(msg::kOutboxNotWaiting), *c->token, true),
               404);
      return;
    }
    SeeOther(res, "/delivery");
  };
  return pages;
}

}  // namespace vlm
