/*
 * Pages and list fragments for program upkeep: the update notice and starting an upgrade, the
 * information boxes above the list and their close form, updating published notifications from
 * their publisher, and the welcome tour. Each handler works on the shared PageContext, and most
 * report through a flash message and then redirect to the list. Where host.maintenance is null,
 * these parts show nothing or answer 404. MaintenanceListBlock builds what the list page shows,
 * and MakeMaintenancePages binds the handlers to one context.
 */
#include "ui/maintenance_pages.h"

#include "platform/messages.h"
#include "ui/html.h"
#include "ui/pages.h"
#include "ui/publisher_update.h"

namespace vlm {
namespace {

// Message ids passed to Message and FormatMessage by these pages.
constexpr int kUpgrading = 3411;
constexpr int kCloseNote = 3414;
constexpr int kDoNotShowAgain = 3415;
constexpr int kTourOffer = 3416;
constexpr int kUpdateAvailable = 3417;
constexpr int kNoUpdate = 3418;
constexpr int kDownloadNotWeb = 3419;
constexpr int kPublisherUpdated = 3420;

// An alert counts as published when it has a universal id; an empty list gives false.
bool HasPublished(const std::vector<ListedAlert>& alerts) {
  for (const ListedAlert& item : alerts) {
    if (!item.record.universal_id.empty()) return true;
  }
  return false;
}

// An information box: its text, what it offers, and the close form with
// "Do not show this message box again."
std::string Infobox(int bit, std::string_view text, std::string_view offer,
                    std::string_view token) {
  // The checkbox id carries the bit, so two boxes on one page never share an id.
  const std::string id = "infobox-never-" + std::to_string(bit);
  std::string out = "<section class=\"infobox\" aria-label=\"Information\">";
  out += "<p>" + HtmlEscape(text) + "</p>";
  // The close form posts to /infobox/<bit>. CloseInfobox maps that path text back with
  // TakeInfoboxBit, which accepts only "1" and "2".
  out +=
      "<form method=\"post\" action=\"/infobox/" + std::to_string(bit) + "\">" + TokenField(token);
  out += "<label class=\"check\" for=\"" + id + "\"><input type=\"checkbox\" id=\"" + id +
         "\" name=\"never\" value=\"1\"> " + HtmlEscape(Message(kDoNotShowAgain)) + "</label>";
  // `offer` is inserted as markup without escaping, so callers pass ready HTML; an empty offer
  // leaves only Close.
  out += "<div class=\"buttons\">" + std::string(offer) +
         "<button type=\"submit\">Close</button></div></form></section>";
  return out;
}

// Any text other than "1" or "2" is refused, and *bit is left untouched.
bool TakeInfoboxBit(const std::string& text, int* bit) {
  if (text == "1")
    *bit = kInfoboxTour;
  else if (text == "2")
    *bit = kInfoboxCloseNote;
  else
    return false;
  return true;
}

void UpdateNoticePage(PageContext& context, const httplib::Request&, httplib::Response& res) {
  const WebUiHost& host = *context.host;
  const std::string& token = *context.token;
  std::string text;
  // With no maintenance or no pending update text, a plain message page is shown instead of the
  // notice.
  if (host.maintenance == nullptr || !host.maintenance->UpdateText(&text)) {
    SendHtml(res, MessagePage("Update Notice", Message(kNoUpdate), token, false));
    return;
  }
  const UpdateNotice notice = ReadUpdateNotice(text);
  PageNotice shown;
  // While an upgrade runs, the page carries an upgrading notice above the notice text.
  if (host.maintenance->upgrading()) shown.text = Message(kUpgrading);
  std::string body = "<section class=\"update-notice\">";
  // The description is escaped, with its links made clickable. The information link and the
  // upgrade button appear only when IsWebAddress accepts their addresses.
  body += "<p class=\"update-description\">" + LinkifyEscaped(notice.description) + "</p>";
  if (IsWebAddress(notice.information_url)) {
    body += "<p>More information: <a href=\"" + HtmlEscape(notice.information_url) +
            "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
            HtmlEscape(notice.information_url) + "</a></p>";
  }
  body += "<div class=\"buttons\">";
  if (IsWebAddress(notice.download_url)) {
    body += PostButton("/update-notice/upgrade", "Start Upgrade", token, {}, "default");
  }
  body += PostButton("/update-notice/dismiss", "Close", token);
  body += "<a class=\"button\" href=\"/\">Later</a></div></section>";
  // An empty title in the notice falls back to the usual page title.
  const std::string title = notice.title.empty() ? "Update Notice" : notice.title;
  SendHtml(res, RenderPage(title, body, token, shown));
}

void StartUpgrade(PageContext& context, const httplib::Request&, httplib::Response& res) {
  const WebUiHost& host = *context.host;
  const std::string& token = *context.token;
  std::string text;
  if (host.maintenance == nullptr || !host.maintenance->UpdateText(&text)) {
    // Status codes tell the failures apart: 404 for no update, 400 for a download address that is
    // not a web address, 409 when the upgrade would not start.
    SendHtml(res, MessagePage("Update Notice", Message(kNoUpdate), token, false), 404);
    return;
  }
  // The address comes from the notice the program holds, never from the form.
  const UpdateNotice notice = ReadUpdateNotice(text);
  std::string error;
  if (!IsWebAddress(notice.download_url)) {
    SendHtml(res, MessagePage("Update Notice", Message(kDownloadNotWeb), token, true), 400);
    return;
  }
  // The error text from StartUpgrade is shown as it is.
  if (!host.maintenance->StartUpgrade(notice.download_url, &error)) {
    SendHtml(res, MessagePage("Update Notice", error, token, true), 409);
    return;
  }
  SendHtml(res, MessagePage("Update Notice", Message(kUpgrading), token, false));
}

void CloseInfobox(PageContext& context, const httplib::Request& req, httplib::Response& res) {
  WebUiHost& host = *context.host;
  int bit = 0;
  // Unknown box numbers and hosts without maintenance get 404 with no body.
  if (host.maintenance == nullptr || !TakeInfoboxBit(req.matches[1].str(), &bit)) {
    res.status = 404;
    return;
  }
  const bool forever = req.get_param_value("never") == "1";
  // The return value is the whole set of never-show bits after this close, and that set is what
  // gets stored.
  const int bits = host.maintenance->CloseInfobox(bit, forever);
  if (forever) {
    // Written at once, as the box promises.
    std::string error;
    // Settings come first. Without them, the bits go to the registry's "settings" key as a decimal
    // string; with neither, saved is false.
    const bool saved = host.settings != nullptr
                           ? host.settings->SaveInfobox(bits, &error)
                           : host.registry != nullptr &&
                                 host.registry->SetValue(SettingsKey("settings"), "infobox",
                                                         std::to_string(bits), &error);
    if (!saved) context.flash(error, true);
  }
  SeeOther(res, "/");
}

void PublisherUpdatesPage(PageContext& context, const httplib::Request&, httplib::Response& res) {
  const WebUiHost& host = *context.host;
  const std::string& token = *context.token;
  // Without a notification directory address this page answers 404.
  if (DirectoryUrl(host).empty()) {
    res.status = 404;
    return;
  }
  std::string body =
      "<p class=\"hint\">Published notifications take the parts their publisher controls "
      "from the notification directory.</p>";
  body +=
      "<table class=\"list\"><thead><tr><th>Name</th><th>Publisher</th>"
      "<th><span class=\"sr\">Commands</span></th></tr></thead><tbody>";
  bool any = false;
  for (const ListedAlert& item : ListAlerts(host)) {
    const AlertRecord& r = item.record;
    // Only alerts with a universal id get a row, the same test that HasPublished applies.
    if (r.universal_id.empty()) continue;
    any = true;
    body +=
        "<tr><td class=\"name\">" + HtmlEscape(r.name) + "</td><td>" + HtmlEscape(r.vendor) +
        "</td><td class=\"commands\">" +
        PostButton("/alert/" + UrlSegment(r.id) + "/publisher-update", "Update Alerter", token) +
        "</td></tr>";
  }
  body += "</tbody></table>";
  // With no published alert, the whole table is replaced by the empty text before the back button
  // is added.
  if (!any)
    body =
        "<p class=\"empty\">No notification here was published through the "
        "notification directory.</p>";
  body += "<div class=\"buttons\"><a class=\"button\" href=\"/\">Back to the list</a></div>";
  SendHtml(res, RenderPage("Publisher Updates", body, token));
}

void PublisherUpdate(PageContext& context, const httplib::Request& req, httplib::Response& res) {
  WebUiHost& host = *context.host;
  AlertRecord updated;
  std::string error;
  bool ok = false;
  {
    // The update holds the command mutex, as the other changes to stored notifications do. HTTP
    // options come from maintenance when it exists and are the defaults otherwise.
    std::lock_guard<std::mutex> changing(*context.command_mutex);
    const HttpOptions http = host.maintenance != nullptr ? host.maintenance->http : HttpOptions{};
    ok = UpdateFromPublisher(host, req.matches[1].str(), http, &updated, &error);
  }
  // Either way the list shows a flash message and the browser is sent back to it.
  if (ok) {
    context.flash(FormatMessage(kPublisherUpdated, updated.name.c_str()), false);
  } else {
    context.flash(error, true);
  }
  SeeOther(res, "/");
}

void TourPage(PageContext& context, const httplib::Request&, httplib::Response& res) {
  const std::string body =
      "<section class=\"tour\">"
      "<h2>1. Gather</h2><p>Each notification gathers information on its schedule: from a web "
      "page, a chain of pages, a file a program writes, or a mailbox.</p>"
      "<h2>2. Test</h2><p>Conditions decide whether the information is worth an alert: a "
      "keyword, a changed price, a number above a limit.</p>"
      "<h2>3. Build</h2><p>A formatter cuts and shapes the information into the alert "
      "message.</p>"
      "<h2>4. Deliver</h2><p>The alert goes out as a pop-up, an e-mail, a text message, a "
      "program run, a web post, or several of these at once.</p>"
      "<p>Create a notification with <em>Create&hellip;</em> on the list, or import one from "
      "a *.vlm file. Velmorant keeps running in the background when this page is closed.</p>"
      "</section><div class=\"buttons\"><a class=\"button default\" href=\"/\">Back to the "
      "list</a></div>";
  SendHtml(res, RenderPage("Welcome to Velmorant", body, *context.token));
}

}  // namespace

std::string MaintenanceListBlock(const WebUiHost& host, const std::vector<ListedAlert>& alerts,
                                 std::string_view token) {
  std::string out;
  // The list shows, in this order: a failed upgrade's message, the update box, the tour box, the
  // close-note box, then the publisher link.
  if (host.maintenance != nullptr) {
    std::string text;
    // The failure text is taken, not just read, so it shows only once.
    if (host.maintenance->TakeUpgradeFailure(&text)) {
      out += "<p class=\"notice error\" role=\"alert\">" + HtmlEscape(text) + "</p>";
    }
    if (host.maintenance->UpdateText(&text)) {
      out += "<section class=\"infobox update\" aria-label=\"Update\"><p>" +
             HtmlEscape(Message(kUpdateAvailable)) +
             "</p><div class=\"buttons\"><a class=\"button default\" href=\"/update-notice\">"
             "Read the update notice&hellip;</a></div></section>";
    }
    if (host.maintenance->ShowInfobox(kInfoboxTour)) {
      out += Infobox(kInfoboxTour, Message(kTourOffer),
                     "<a class=\"button default\" href=\"/tour\">Take the tour</a>", token);
    }
    if (host.maintenance->ShowInfobox(kInfoboxCloseNote)) {
      out += Infobox(kInfoboxCloseNote, Message(kCloseNote), "", token);
    }
  }
  // The publisher link needs both a published alert and a directory address, the same conditions
  // PublisherUpdatesPage needs to show anything.
  if (HasPublished(alerts) && !DirectoryUrl(host).empty()) {
    out +=
        "<p class=\"publisher-updates\"><a href=\"/publisher-updates\">Update published "
        "notifications from their publishers&hellip;</a></p>";
  }
  return out;
}

MaintenancePages MakeMaintenancePages(PageContext& context) {
  PageContext* c = &context;
  // bind wraps a page function together with the context pointer, so the context must outlive
  // every handler returned.
  auto bind = [c](void (*page)(PageContext&, const httplib::Request&, httplib::Response&)) {
    return [c, page](const httplib::Request& req, httplib::Response& res) { page(*c, req, res); };
  };
  MaintenancePages pages;
  pages.update_notice = bind(&UpdateNoticePage);
  pages.upgrade = bind(&StartUpgrade);
  pages.dismiss_update = [c](const httplib::Request&, httplib::Response& res) {
    // Without maintenance, dismissing still redirects to the list.
    if (c->host->maintenance != nullptr) c->host->maintenance->DismissUpdate();
    SeeOther(res, "/");
  };
  pages.close_infobox = bind(&CloseInfobox);
  pages.tour = bind(&TourPage);
  pages.publisher_updates = bind(&PublisherUpdatesPage);
  pages.publisher_update = bind(&PublisherUpdate);
  return pages;
}

}  // namespace vlm
