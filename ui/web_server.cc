#include "ui/web_server.h"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/activity_log.h"
#include "engine/alert_limits.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "settings/settings_store.h"
#include "ui/alert_commands.h"
#include "ui/api_gate.h"
#include "ui/api_messages.h"
#include "ui/api_routes.h"
#include "ui/config_wizard_pages.h"
#include "ui/delivery_pages.h"
#include "ui/guarded_server.h"
#include "ui/list_messages.h"
#include "ui/list_page.h"
#include "ui/look_files.h"
#include "ui/maintenance_pages.h"
#include "ui/page_messages.h"
#include "ui/pages.h"
#include "ui/routes.h"
#include "ui/schedule_form.h"
#include "usecases/import_summary.h"

namespace vlm {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kTokenHeader[] = "X-Velmorant-Token";
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'; form-action 'self'; base-uri 'none'";
// An upload holds one notification file (at most kMaxFileText bytes) and
// the form around it; a form post may carry a configuration of that size
// with every byte percent-escaped.
constexpr size_t kMaxRequestBody = 160 * 1024;
constexpr size_t kActivityTail = 256 * 1024;
constexpr size_t kRunLogTail = 64 * 1024;
constexpr size_t kMinTokenLength = 32;

bool SameToken(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

bool UsableToken(std::string_view token) {
  if (token.size() < kMinTokenLength || token.size() > 128) return false;
  for (const char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether any cookie of that name in the request carries the token.
bool CookieCarries(const Request& req, const std::string& name, const std::string& token) {
  const size_t count = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view rest = header;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find(';'), rest.size());
      const std::string_view pair = Trim(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == name &&
          SameToken(pair.substr(equals + 1), token)) {
        return true;
      }
    }
  }
  return false;
}

std::string ReadTail(Disk& disk, const std::string& path, size_t limit, bool* cut) {
  std::string text;
  if (!disk.ReadFileTail(path, limit, &text, cut)) return "";
  // A cut end starts at a whole line, not inside an entry or a character.
  if (*cut) text.erase(0, std::min(text.find('\n') + 1, text.size()));
  return text;
}

const char* LookContentType(const std::string& name) {
  const std::string ext = name.substr(name.rfind('.') + 1);
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  return "image/x-icon";
}

}  // namespace

void SendHtml(Response& res, const std::string& html, int status) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

void SeeOther(Response& res, const std::string& where) { res.set_redirect(where, 303); }

int UiPortSetting(Registry& registry) {
  std::string value;
  if (!registry.GetValue(SettingsKey("settings"), "uiPort", &value)) return kDefaultUiPort;
  const int port = ReadInt(value);
  if (value == "0") return 0;  // no main window (a headless machine)
  return port >= 1 && port <= 65535 ? port : kDefaultUiPort;
}

bool EnsureUiToken(Registry& registry, std::string* token, std::string* error) {
  const std::string key = SettingsKey("settings");
  if (registry.GetValue(key, "uiToken", token) && UsableToken(*token)) return true;
  // Two ids make a token of 244 random bits.
  *token = NewId() + NewId();
  return registry.SetValue(key, "uiToken", *token, error);
}

struct WebUi::Impl {
  using Request = httplib::Request;

  explicit Impl(WebUiHost h) : host(std::move(h)) {}

  void Routes();
  HandlerResponse Screen(const Request& req, Response& res);
  bool CarriesFormToken(const Request& req) const;
  void Post(const std::string& pattern, httplib::Server::Handler handler);
  void Refuse(Response& res, int message) {
    std::string text = Message(message);
    if (message == msg::kUiNeedsToken) text += std::string(" ") + Message(msg::kKeyHowToGet);
    SendHtml(res, MessagePage("Refused", text, {}, true), 403);
  }
  void Flash(std::string text, bool error = false) {
    std::lock_guard<std::mutex> guard(mutex);
    flash = {std::move(text), error};
  }
  PageNotice TakeFlash() {
    std::lock_guard<std::mutex> guard(mutex);
    PageNotice taken = std::move(flash);
    flash = {};
    return taken;
  }
  std::string CookieName() const { return "velmorant_token_" + std::to_string(port); }

  // Pages.
  void Look(const Request& req, Response& res);
  void Command(const Request& req, Response& res);
  void Export(const Request& req, Response& res);
  void ScheduleSheet(const Request& req, Response& res);
  void ScheduleSubmit(const Request& req, Response& res);
  void Activity(const Request& req, Response& res);
  void Exit(const Request& req, Response& res);

  WebUiHost host;
  PageContext context;  // what the page modules were handed
  std::string token;
  int port = 0;
  // Refusals before any route: a head too slow, too large, or a client
  // with too many connections (ui/guarded_server.h).
  GuardedServer server{[](int status) {
    const int message = status == 431   ? msg::kUiHeadersTooLarge
                        : status == 408 ? msg::kUiTooSlow
                                        : msg::kUiTooManyConnections;
    return MessagePage("Velmorant", Message(message), {}, true);
  }};
  std::thread thread;
  // The API's and the feed's own gate, made with the routes.
  std::unique_ptr<ApiGate> api_gate;

  // One change to the notifications at a time: a double click must not
  // let an enable write back a file that a delete has just removed.
  std::mutex command_mutex;
  std::mutex mutex;  // flash
  PageNotice flash;  // shown once by the next list
};

HandlerResponse WebUi::Impl::Screen(const Request& req, Response& res) {
  // The Host check stops DNS rebinding: a foreign name that resolves to us
  // still names itself here. The Origin check stops other sites' forms.
  const std::string host_header = LowerAscii(req.get_header_value("Host"));
  const std::string ours = ":" + std::to_string(port);
  const bool api = IsApiPath(req.path) || IsFeedPath(req.path);
  if (host_header != kLoopback + ours && host_header != "localhost" + ours) {
    if (api) {
      SendApiError(res, 403, msg::kApiForeign);
    } else {
      Refuse(res, msg::kUiForeignRequest);
    }
    return HandlerResponse::Handled;
  }
  // The API and the feed answer to their own token and key, never to the
  // window's cookie (ui/api_gate.h).
  if (api)
    return api_gate->Refuse(req, res, port) ? HandlerResponse::Handled : HandlerResponse::Unhandled;
  // An import wizard's sandboxed frame has an origin of its own ("null")
  // and no cookie; the random wizard id in its address lets it in.
  if (IsWizardFramePath(req.path)) {
    const std::string origin = req.get_header_value("Origin");
    if (origin.empty() || origin == "null" ||
        LowerAscii(origin) == "http://" + (kLoopback + ours) ||
        LowerAscii(origin) == "http://localhost" + ours) {
      return HandlerResponse::Unhandled;
    }
    Refuse(res, msg::kUiForeignRequest);
    return HandlerResponse::Handled;
  }
  if (req.has_header("Origin")) {
    const std::string origin = LowerAscii(req.get_header_value("Origin"));
    // Our pages send no referrer, so the browser names their forms' origin
    // "null"; its own Sec-Fetch-Site, which no page can set, still tells
    // our forms from an opaque or foreign one.
    const bool own_form =
        origin == "null" && req.get_header_value("Sec-Fetch-Site") == "same-origin";
    if (!own_form && origin != "http://" + (kLoopback + ours) &&
        origin != "http://localhost" + ours) {
      Refuse(res, msg::kUiForeignRequest);
      return HandlerResponse::Handled;
    }
  }
  if (req.path.rfind("/look/", 0) == 0) return HandlerResponse::Unhandled;
  // Outside monitors ask without the token; the answer holds counts only.
  if (req.method == "GET" && req.path == kHealthPath) return HandlerResponse::Unhandled;

  if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
    if (!SameToken(req.get_param_value("token"), token)) {
      Refuse(res, msg::kUiNeedsToken);
      return HandlerResponse::Handled;
    }
    // The address with the token is used once; the cookie carries it on.
    res.set_header("Set-Cookie", CookieName() + "=" + token +
                                     "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
    SeeOther(res, "/");
    return HandlerResponse::Handled;
  }
  if (!CookieCarries(req, CookieName(), token)) {
    Refuse(res, msg::kUiNeedsToken);
    return HandlerResponse::Handled;
  }
  return HandlerResponse::Unhandled;
}

bool WebUi::Impl::CarriesFormToken(const Request& req) const {
  if (req.has_header(kTokenHeader)) return SameToken(req.get_header_value(kTokenHeader), token);
  if (req.has_file("token")) return SameToken(req.get_file_value("token").content, token);
  return SameToken(req.get_param_value("token"), token);
}

void WebUi::Impl::Post(const std::string& pattern, httplib::Server::Handler handler) {
  server.Post(pattern, [this, handler](const Request& req, Response& res) {
    if (!CarriesFormToken(req)) {
      Refuse(res, msg::kUiMissingFormToken);
      return;
    }
    handler(req, res);
  });
}

void WebUi::Impl::Routes() {
  server.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  server.set_payload_max_length(kMaxRequestBody);
  // Idle browser connections hold up a stop for at most this long.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(10);
  server.set_pre_routing_handler(
      [this](const Request& req, Response& res) { return Screen(req, res); });
  // Answers of our own keep their page; the library's bare errors get one.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const Request& req, Response& res) {
        if (!res.body.empty()) return HandlerResponse::Unhandled;
        if (IsApiPath(req.path)) {
          const int status = res.status;
          if (status == 413) {
            SendApiError(res, 413, msg::kApiTooLarge,
                         FormatMessage(msg::kApiTooLarge, static_cast<int>(kMaxApiBody)));
          } else {
            SendApiError(res, status, status == 404 ? msg::kApiNoSuchRoute : msg::kApiInternal);
          }
          return HandlerResponse::Handled;
        }
        const int message = res.status == 413   ? msg::kUiTooLarge
                            : res.status == 404 ? msg::kUiNotFound
                                                : msg::kUiInternalError;
        SendHtml(res, MessagePage("Velmorant", Message(message), {}, true), res.status);
        return HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr) {
    if (IsApiPath(req.path)) return SendApiError(res, 500, msg::kApiInternal);
    SendHtml(res, MessagePage("Velmorant", Message(msg::kUiInternalError), {}, true), 500);
  });

  auto bind = [this](void (Impl::*page)(const Request&, Response&)) -> UiHandler {
    return [this, page](const Request& req, Response& res) { (this->*page)(req, res); };
  };
  context.host = &host;
  context.token = &token;
  context.flash = [this](std::string text, bool error) { Flash(std::move(text), error); };
  context.command_mutex = &command_mutex;
  const ListViewPages listing = MakeListViewPages(context);
  ListPages own;
  own.list = [this, show = listing.list](const Request& req, Response& res) {
    show(req, res, TakeFlash());
  };
  own.list_row = listing.row;
  own.run_log = listing.run_log;
  own.look = bind(&Impl::Look);
  own.command = bind(&Impl::Command);
  own.export_file = bind(&Impl::Export);
  own.schedule_sheet = bind(&Impl::ScheduleSheet);
  own.schedule_submit = bind(&Impl::ScheduleSubmit);
  own.activity = bind(&Impl::Activity);
  own.exit = bind(&Impl::Exit);
  // Every route is in ui/routes.cc; Screen (before routing) and Post are
  // the gate in front of all of them.
  for (UiRoute& route : MainWindowRoutes(context, own)) {
    if (!route.handler) continue;  // a module this host cannot offer
    switch (route.kind) {
      case UiRoute::kGet: server.Get(route.pattern, std::move(route.handler)); break;
      case UiRoute::kPost: Post(route.pattern, std::move(route.handler)); break;
      case UiRoute::kFrame:
        // Screen lets only these addresses through without the cookie.
        server.Get(route.pattern, route.handler);
        server.Post(route.pattern, std::move(route.handler));
        break;
    }
  }
  // The API and the feed, in one block behind their own gate (Screen).
  api_gate = std::make_unique<ApiGate>(host.registry, host.api_requests_per_second);
  for (ApiRoute& route : ApiRoutes(context)) {
    if (route.method == "GET") server.Get(route.pattern, std::move(route.handler));
    if (route.method == "POST") server.Post(route.pattern, std::move(route.handler));
    if (route.method == "PATCH") server.Patch(route.pattern, std::move(route.handler));
    if (route.method == "DELETE") server.Delete(route.pattern, std::move(route.handler));
  }
}

void WebUi::Impl::Look(const Request& req, Response& res) {
  const std::string name = req.matches[1];
  const LookFile* file = FindLookFile(name);
  if (file == nullptr) {
    res.status = 404;
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_content(file->contents.data(), file->contents.size(), LookContentType(name));
}

void WebUi::Impl::Command(const Request& req, Response& res) {
  const std::string id = req.matches[1];
  const std::string command = req.matches[2];
  AlertRecord record;
  std::string error;
  bool ok = false;
  int done = 0;
  std::lock_guard<std::mutex> changing(command_mutex);
  if (command == "enable" || command == "disable") {
    ok = SetAlertEnabled(host, id, command == "enable", &record, &error);
    done = command == "enable" ? msg::kUiEnabled : msg::kUiDisabled;
  } else if (command == "delete") {
    ok = DeleteAlert(host, id, &record, &error);
    done = msg::kUiDeleted;
  } else {
    AlertRecord original;
    ok = LoadAlert(host, id, &original, &error) && DuplicateAlert(host, id, &record, &error);
    record.name = original.name;
    done = msg::kUiDuplicated;
  }
  if (ok) {
    Flash(FormatMessage(done, record.name.c_str()));
  } else {
    Flash(error, true);
  }
  SeeOther(res, "/");
}

void WebUi::Impl::Export(const Request& req, Response& res) {
  std::string text;
  std::string error;
  AlertRecord record;
  const bool secrets = req.get_param_value("secrets") == "1";
  if (!ExportAlertText(host, req.matches[1].str(), &text, &record, &error, secrets)) {
    SendHtml(res, MessagePage("Export", error, token, true), 404);
    return;
  }
  res.set_header("Content-Disposition",
                 "attachment; filename=\"" + DownloadName(record.name, ".vlm") + "\"");
  res.set_content(text, "application/octet-stream");
}

void WebUi::Impl::ScheduleSheet(const Request& req, Response& res) {
  AlertRecord record;
  std::string error;
  if (!LoadAlert(host, req.matches[1].str(), &record, &error)) {
    SendHtml(res, MessagePage("Schedule", error, token, true), 404);
    return;
  }
  SendHtml(res, SchedulePage(record, record.schedule, token, {}));
}

void WebUi::Impl::ScheduleSubmit(const Request& req, Response& res) {
  AlertRecord record;
  std::string error;
  if (!LoadAlert(host, req.matches[1].str(), &record, &error)) {
    SendHtml(res, MessagePage("Schedule", error, token, true), 404);
    return;
  }
  const ScheduleCheck check = ReadScheduleForm(req.params, record.schedule);
  if (!check.accepted) {
    SendHtml(res, SchedulePage(record, check.schedule, token, {check.message, true}));
    return;
  }
  if (req.get_param_value("action") == "check") {
    SendHtml(res, SchedulePage(record, check.schedule, token, {check.message, false}));
    return;
  }
  std::lock_guard<std::mutex> changing(command_mutex);
  if (!SaveAlertSchedule(host, record.id, check.schedule, &error)) {
    SendHtml(res, SchedulePage(record, check.schedule, token, {error, true}));
    return;
  }
  std::string saved = FormatMessage(msg::kUiScheduleSaved, record.name.c_str());
  if (!check.message.empty()) saved += "\n" + check.message;
  Flash(std::move(saved));
  SeeOther(res, "/");
}

void WebUi::Impl::Activity(const Request&, Response& res) {
  // The engine buffers its activity entries; show them all.
  if (host.engine != nullptr) host.engine->activity_log().Log({}, true);
  const TimeStamp today = Now();
  LogText activity;
  activity.text = ReadTail(*host.store.disk, ActivityLogPath(host.folders.log, today),
                           kActivityTail, &activity.cut);
  std::vector<LogText> run_logs;
  for (const ListedAlert& item : ListAlerts(host)) {
    LogText log;
    log.title = item.record.name;
    log.text = ReadTail(*host.store.disk, RunLogPath(host.folders.log, item.record.id, today),
                        kRunLogTail, &log.cut);
    if (!log.text.empty()) run_logs.push_back(std::move(log));
  }
  SendHtml(res, ActivityPage(activity, run_logs, token));
}

void WebUi::Impl::Exit(const Request&, Response& res) {
  SendHtml(res, MessagePage("Velmorant", Message(msg::kUiStopping), {}, false));
  if (host.quit) host.quit();
}

WebUi::WebUi(WebUiHost host) : impl_(std::make_unique<Impl>(std::move(host))) {}

WebUi::~WebUi() { Stop(); }

bool WebUi::Start(int port, std::string* error) {
  Impl& ui = *impl_;
  if (ui.thread.joinable()) return true;
  std::string token_error;
  if (ui.host.registry != nullptr) {
    EnsureUiToken(*ui.host.registry, &ui.token, &token_error);
    // The API's token and the feed's key exist from the start, so that the
    // Preferences page only reads them.
    std::string secret;
    EnsureApiToken(*ui.host.registry, &secret, &token_error);
    EnsureFeedKey(*ui.host.registry, &secret, &token_error);
  } else {
    ui.token = NewId() + NewId();
  }
  // The library's default also sets SO_REUSEPORT, which would let a second
  // process of the same user bind our port and take part of our requests.
  ui.server.set_socket_options([](int sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    ui.port = ui.server.bind_to_any_port(kLoopback);
  } else {
    ui.port = ui.server.bind_to_port(kLoopback, port) ? port : -1;
  }
  if (ui.port <= 0) {
    *error = StrPrintf("cannot listen on %s:%d", kLoopback, port);
    ui.port = 0;
    return false;
  }
  ui.server.WidenBacklog();
  ui.Routes();
  ui.thread = std::thread([&ui] { ui.server.listen_after_bind(); });
  // A stop before the server runs would be lost; wait until it does.
  for (int i = 0; i < 200 && !ui.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void WebUi::Stop() {
  Impl& ui = *impl_;
  if (!ui.thread.joinable()) return;
  ui.server.stop();
  ui.thread.join();
}

int WebUi::port() const { return impl_->port; }

const std::string& WebUi::token() const { return impl_->token; }

std::string WebUi::EntryUrl() const {
  return StrPrintf("http://%s:%d/?token=%s", kLoopback, impl_->port, impl_->token.c_str());
}

}  // namespace vlm
