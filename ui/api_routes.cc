/*
 * Serves the notification REST API and the sent-messages Atom feed as httplib handlers. ApiRoutes
 * builds one Api and shares it among all bound handlers through a shared_ptr. Each handler is
 * paired with a method, a match pattern whose single capture becomes req.matches[1], and a
 * documented path. Handlers read bodies with ReadBody, turn fields into records with the
 * api_requests readers and call the use cases, mapping refusals to HTTP through SendOutcome or
 * SendRefusal. Handlers that store, delete, duplicate or import take the shared command mutex,
 * while plain reads do not.
 */
#include "ui/api_routes.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "engine/health.h"
#include "engine/outbox.h"
#include "history/history_db.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "ui/api_gate.h"
#include "ui/api_messages.h"
#include "ui/api_requests.h"
#include "ui/atom_feed.h"
#include "ui/run_board.h"
#include "usecases/alert_json.h"
#include "usecases/alert_list_cache.h"
#include "usecases/alert_query.h"
#include "usecases/config_wizard.h"
#include "usecases/import_cases.h"
#include "usecases/sent_feed.h"

namespace vlm {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr char kVlmType[] = "application/x-velmorant";
constexpr size_t kDefaultPageSize = 50;
constexpr size_t kMaxPageSize = 1000;

// The status defaults to 200, and the body is sent as application/json.
void SendJson(Response& res, const json& value, int status = 200) {
  res.status = status;
  res.set_content(JsonText(value), "application/json");
}

void SendRefusal(Response& res, const ApiRefusal& refusal) {
  SendApiError(res, refusal.status, refusal.message, refusal.text);
}

// The media type without its parameters, lower case.
std::string MediaType(const Request& req) {
  const std::string type = LowerAscii(req.get_header_value("Content-Type"));
  // Everything from the first ';' is cut, so "Application/JSON; charset=utf-8" becomes
  // "application/json". Without a ';', find returns npos and the whole text is kept.
  return std::string(type.substr(0, type.find(';')));
}

// The body as JSON: refused when too large (413), not JSON (400) or not
// an object (422). An empty body reads as an empty object when allowed.
bool ReadBody(const Request& req, Response& res, json* body, bool may_be_empty = false) {
  // Size is checked before anything else, so an oversized body is never parsed.
  if (req.body.size() > kMaxApiBody) {
    SendApiError(res, 413, msg::kApiTooLarge,
                 FormatMessage(msg::kApiTooLarge, static_cast<int>(kMaxApiBody)));
    return false;
  }
  // An empty body skips the Content-Type test, which lets Run be called with no body and no
  // header.
  if (may_be_empty && req.body.empty()) {
    *body = json::object();
    return true;
  }
  if (MediaType(req) != "application/json") {
    SendApiError(res, 400, msg::kApiContentType);
    return false;
  }
  // A parse error becomes 400 carrying the parser's own text. Valid JSON that is not an object
  // becomes 422, matching the field refusals of the readers.
  try {
    *body = json::parse(req.body);
  } catch (const json::parse_error& e) {
    SendApiError(res, 400, msg::kApiBadJson, FormatMessage(msg::kApiBadJson, e.what()));
    return false;
  }
  if (!body->is_object()) {
    SendApiError(res, 422, msg::kApiBadField,
                 FormatMessage(msg::kApiBadField, "body", "a JSON object"));
    return false;
  }
  return true;
}

void SendNoSuchAlert(Response& res, const std::string& id) {
  SendApiError(res, 404, msg::kApiNoSuchAlert, FormatMessage(msg::kApiNoSuchAlert, id.c_str()));
}

// The use case's refusal as HTTP means it.
void SendOutcome(Response& res, const Outcome& outcome, const std::string& id) {
  // Too large and malformed are both answered with 422. Refusals not listed here are treated as a
  // failure to save and answered with 500.
  switch (outcome.refusal) {
    case Refusal::kNoSuchAlert: SendNoSuchAlert(res, id); return;
    case Refusal::kDisabled: SendApiError(res, 409, msg::kApiDisabled); return;
    case Refusal::kTooLarge:
    case Refusal::kMalformed:
      SendApiError(res, 422, msg::kApiMalformed,
                   FormatMessage(msg::kApiMalformed, outcome.reason.c_str()));
      return;
    case Refusal::kNotRun: SendApiError(res, 500, msg::kApiNotRun); return;
    default:
      SendApiError(res, 500, msg::kApiCannotSave,
                   FormatMessage(msg::kApiCannotSave, outcome.reason.c_str()));
      return;
  }
}

bool QueryNumber(const Request& req, const char* name, size_t high, size_t* out) {
  // An absent parameter keeps *out, so callers set the default before the call.
  if (!req.has_param(name)) return true;
  const std::string text = req.get_param_value(name);
  size_t value = 0;
  // from_chars takes no sign or spaces and must consume the whole text. "-1", " 5", "5x" and an
  // empty value are all refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > high) return false;
  *out = value;
  return true;
}

class Api {
 public:
  // The Api holds references to the host and the command mutex, so those objects in the
  // PageContext must outlive it.
  explicit Api(PageContext& context) : host_(*context.host), changing_(*context.command_mutex) {}

  const Workspace& ws() const { return host_; }

  void List(const Request& req, Response& res) {
    AlertQuery query;
    // The default page size is 50; "limit" may raise it to 1000.
    query.limit = kDefaultPageSize;
    query.text = req.get_param_value("q");
    // Query parameters are refused with 400, unlike body fields, which the readers refuse with
    // 422.
    const auto bad = [&](const char* field, const char* must_be) {
      SendApiError(res, 400, msg::kApiBadField, FormatMessage(msg::kApiBadField, field, must_be));
    };
    if (req.has_param("state") && !ReadStateFilter(req.get_param_value("state"), &query.state)) {
      return bad("state", "\"all\", \"enabled\" or \"disabled\"");
    }
    if (req.has_param("sort") &&
        !ReadSortOrder(req.get_param_value("sort"), &query.sort, &query.descending)) {
      return bad("sort", "\"name\", \"nextDue\", \"lastRun\" or \"id\", with \"-\" for descending");
    }
    if (!QueryNumber(req, "offset", SIZE_MAX / 2, &query.offset)) {
      return bad("offset", "a whole number");
    }
    // limit=0 passes QueryNumber, so it is refused here with the same message.
    if (!QueryNumber(req, "limit", kMaxPageSize, &query.limit) || query.limit == 0) {
      return bad("limit", "a whole number from 1 to 1000");
    }
    const AlertPage page = QueryAlerts(list_cache_.List(ws()), query);
    json items = json::array();
    for (const ListedAlert& item : page.items) {
      items.push_back(ListedAlertJson(item));
      // Run state is added after ListedAlertJson, so "health" and "lastOutcome" sit beside the
      // stored fields.
      AddRunState(item.record.id, &items.back());
    }
    SendJson(res, {{"items", std::move(items)}, {"total", page.total}});
  }

  void Create(const Request& req, Response& res) {
    // Size is checked here because the .vlm path below never goes through ReadBody.
    if (req.body.size() > kMaxApiBody) {
      SendApiError(res, 413, msg::kApiTooLarge,
                   FormatMessage(msg::kApiTooLarge, static_cast<int>(kMaxApiBody)));
      return;
    }
    if (MediaType(req) == kVlmType) {
      const std::string allow = req.get_param_value("allowPrograms");
      // An absent or empty allowPrograms means false; any word other than true or false is
      // refused.
      if (!allow.empty() && allow != "true" && allow != "false") {
        SendApiError(res, 400, msg::kApiBadField,
                     FormatMessage(msg::kApiBadField, "allowPrograms", "true or false"));
        return;
      }
      Import(UploadedAlertText(req.body), allow == "true", res);
      return;
    }
    json body;
    if (!ReadBody(req, res, &body)) return;
    ApiRefusal refusal;
    bool allow = false;
    if (!ReadFlag(body, "allowPrograms", &allow, &refusal)) return SendRefusal(res, refusal);
    // The flag is erased so that the "text" form below can require "text" to be the only field
    // left, and so that the web-watch reader never sees it.
    body.erase("allowPrograms");
    if (body.contains("text")) {
      // A .vlm text inside JSON, for scripts that only speak JSON.
      if (!body["text"].is_string() || body.size() != 1) {
        return SendApiError(res, 422, msg::kApiBadField,
                            FormatMessage(msg::kApiBadField, "text",
                                          "the text of a notification, with no other field"));
      }
      Import(UploadedAlertText(body["text"].get<std::string>()), allow, res);
      return;
    }
    AlertRecord record;
    if (!WebWatchFromJson(body, host_, &record, &refusal)) return SendRefusal(res, refusal);
    std::vector<std::string> actions;
    // A web watch writes no files, so only the record's own actions are weighed.
    if (!ProgramsAllowed(record, {}, allow, res, &actions)) return;
    // The lock covers only the save. Validation and the program check run before it, outside the
    // lock.
    std::lock_guard<std::mutex> lock(changing_);
    if (const Outcome saved = SaveAndSchedule(ws(), record); !saved.ok()) {
      return SendOutcome(res, saved, record.id);
    }
    SendCreated(res, record, actions);
  }

  void Show(const Request& req, Response& res) {
    AlertRecord record;
    const std::string id = req.matches[1];
    if (const Outcome shown = ShowAlert(ws(), id, &record); !shown.ok()) {
      return SendOutcome(res, shown, id);
    }
    json detail = Detail(record);
    AddRunState(record.id, &detail);
    SendJson(res, detail);
  }

  void Change(const Request& req, Response& res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    const std::string id = req.matches[1];
    // The lock is taken before the record is read. No other handler that holds the mutex can save
    // between this read and the save below, so its change cannot be overwritten.
    std::lock_guard<std::mutex> lock(changing_);
    AlertRecord record;
    if (const Outcome shown = ShowAlert(ws(), id, &record); !shown.ok()) {
      return SendOutcome(res, shown, id);
    }
    ApiRefusal refusal;
    if (!ApplyAlertChanges(body, &record, &refusal)) return SendRefusal(res, refusal);
    if (const Outcome saved = SaveAndSchedule(ws(), record); !saved.ok()) {
      return SendOutcome(res, saved, id);
    }
    SendJson(res, Detail(record));
  }

  void Delete(const Request& req, Response& res) {
    const std::string id = req.matches[1];
    std::lock_guard<std::mutex> lock(changing_);
    if (const Outcome deleted = DeleteAlert(ws(), id, nullptr); !deleted.ok()) {
      return SendOutcome(res, deleted, id);
    }
    // A 204 reply carries no body.
    res.status = 204;
  }

  void Run(const Request& req, Response& res) {
    json body;
    // The body may be empty, in which case force stays false.
    if (!ReadBody(req, res, &body, true)) return;
    ApiRefusal refusal;
    bool force = false;
    if (!ReadFlag(body, "force", &force, &refusal)) return SendRefusal(res, refusal);
    const std::string id = req.matches[1];
    std::vector<AlertRecord> records;
    std::vector<RunResult> results;
    // The run happens without the command mutex, and the reply describes the first record and
    // result.
    const Outcome ran = RunAlerts(ws(), {.id = id, .force = force}, &records, &results);
    if (!ran.ok()) return SendOutcome(res, ran, id);
    SendJson(res, RunJson(records.front(), results.front()));
  }

  void Duplicate(const Request& req, Response& res) {
    const std::string id = req.matches[1];
    std::lock_guard<std::mutex> lock(changing_);
    AlertRecord copy;
    if (const Outcome made = DuplicateAlert(ws(), id, &copy); !made.ok()) {
      return SendOutcome(res, made, id);
    }
    SendCreated(res, copy, {});
  }

  void Export(const Request& req, Response& res) {
    const std::string id = req.matches[1];
    std::string text;
    AlertRecord record;
    if (const Outcome exported = ExportAlertText(ws(), id, &text, &record); !exported.ok()) {
      return SendOutcome(res, exported, id);
    }
    // The reply is the .vlm text itself, sent with the media type that Create accepts for imports.
    res.set_content(text, kVlmType);
  }

  void Plugins(const Request&, Response& res) {
    static constexpr std::pair<int, const char*> kKinds[] = {
        {kInformationPlugin, "source"}, {2, "test"}, {4, "format"}, {kSendPlugin, "sender"}};
    json items = json::array();
    if (host_.plugins != nullptr) {
      for (const auto& [kind, word] : kKinds) {
        // Items come out grouped by kind, in the order of kKinds.
        for (const PluginChoice& choice : host_.plugins->List(kind)) {
          items.push_back({{"key", choice.record->key()},
                           {"kind", word},
                           {"description", choice.description},
                           {"path", choice.record->path()}});
        }
      }
    }
    SendJson(res, {{"items", std::move(items)}});
  }

  // What the program knows beyond the stored files: the health, and the
  // outcome of the last run since the start.
  void AddRunState(const std::string& id, json* item) const {
    // Each field is added only when its source exists. "health" comes from the health tracker, and
    // "lastOutcome" appears only for an id the run board has an entry for.
    if (host_.health) (*item)["health"] = HealthStateName(host_.health->HealthOf(id).state);
    LastRun run;
    if (host_.run_board && host_.run_board->Find(id, &run)) {
      (*item)["lastOutcome"] = OutcomeWord(run.outcome);
    }
  }

  void Health(const Request&, Response& res) {
    std::vector<UnreadableAlert> unreadable;
    size_t active = 0, disabled = 0;
    std::vector<std::string> ids;
    for (const ListedAlert& item : list_cache_.List(ws(), &unreadable)) {
      // The conditional yields a reference to one of the counters. State 0 counts as active, and
      // any other state counts as disabled.
      ++(item.record.status.state == 0 ? active : disabled);
      ids.push_back(item.record.id);
    }
    // "unreadable" counts the files the cache could not read, and "sentFeedError" is an empty
    // string when there is no feed.
    json out = {{"active", active},
                {"disabled", disabled},
                {"unreadable", unreadable.size()},
                {"sentFeedError", host_.feed ? json(host_.feed->LastError()) : json("")}};
    if (host_.health) {
      // Health is counted over the ids of the readable alerts gathered above.
      const HealthCounts counts = host_.health->Counts(ids);
      out["status"] = counts.degraded() ? "degraded" : "ok";
      out["healthy"] = counts.healthy;
      out["failing"] = counts.failing;
      out["overdue"] = counts.overdue;
      out["undelivered"] = counts.undelivered;
    }
    // "outbox" is the number of entries that Waiting() returns.
    if (host_.outbox) out["outbox"] = host_.outbox->Waiting().size();
    SendJson(res, out);
  }

  // The runs the history recorded, oldest first, and the values the tests
  // picked.
  void History(const Request& req, Response& res) {
    AlertRecord record;
    const std::string id = req.matches[1];
    // The alert is looked up first, so an unknown id gives 404 rather than an empty history.
    if (const Outcome shown = ShowAlert(ws(), id, &record); !shown.ok()) {
      return SendOutcome(res, shown, id);
    }
    HistoryDb db;
    std::vector<HistoryRun> runs;
    std::vector<HistoryValue> values;
    std::string error;
    // The database is opened read-only on each request. If any of the three steps fails, the reply
    // is 500 with that step's error text.
    if (!db.Open(HistoryDbPath(host_.folders.data), HistoryDb::Mode::kRead, &error) ||
        !db.Runs(id, &runs, &error) || !db.Values(id, &values, &error)) {
      return SendApiError(res, 500, msg::kApiInternal, error);
    }
    json run_items = json::array();
    for (const HistoryRun& run : runs) {
      run_items.push_back({{"time", TimeJson(run.time)},
                           {"outcome", OutcomeWord(run.outcome)},
                           {"reason", run.reason},
                           {"size", run.size < 0 ? json(nullptr) : json(run.size)}});
    }
    json value_items = json::array();
    for (const HistoryValue& value : values) {
      value_items.push_back({{"time", TimeJson(value.time)},
                             {"tag", value.tag},
                             {"value", value.text},
                             {"number", value.number ? json(*value.number) : json(nullptr)}});
    }
    SendJson(res, {{"runs", std::move(run_items)}, {"values", std::move(value_items)}});
  }

  void Feed(const Request& req, Response& res) {
    const std::vector<FeedEntry> entries =
        host_.feed ? host_.feed->Entries() : std::vector<FeedEntry>();
    // The Host has passed the window's gate: it is one of our own names.
    const std::string base = "http://" + LowerAscii(req.get_header_value("Host"));
    res.set_content(AtomFeedText(entries, base, Now()), "application/atom+xml; charset=utf-8");
  }

 private:
  // What the new notification would run or touch; refused (422, with the
  // list) unless the request allowed it.
  bool ProgramsAllowed(const AlertRecord& record,
                       std::vector<std::pair<std::string, std::string>> written, bool allow,
                       Response& res, std::vector<std::string>* actions) {
    // With a plug-in host, SummarizeAlert decides what counts as an action, weighing the written
    // files as well. Without one, the path of each written file is the action.
    if (host_.plugins != nullptr) {
      *actions = SummarizeAlert(record, *host_.plugins, std::move(written)).actions;
    } else {
      for (const auto& [path, contents] : written) actions->push_back(path);
    }
    // When there is nothing to run, or the caller allowed it, the request goes on with the list
    // kept for the reply.
    if (actions->empty() || allow) return true;
    std::string lines;
    // Each line gets a leading newline and substr(1) drops the first one, so ["a", "b"] becomes
    // "a\nb".
    for (const std::string& line : *actions) lines += "\n" + line;
    SendApiError(res, 422, msg::kApiRunsPrograms,
                 FormatMessage(msg::kApiRunsPrograms, lines.substr(1).c_str()),
                 {{"actions", *actions}});
    return false;
  }

  void Import(const std::string& text, bool allow, Response& res) {
    // The API has no window to ask a configuration wizard's questions in.
    if (HasConfigWizard(text)) return SendApiError(res, 422, msg::kApiNeedsWizard);
    ImportPreview preview;
    // The preview reads the text before any lock is taken, so a bad text is refused without
    // holding the mutex.
    if (const Outcome previewed = PreviewImport(ws(), text, &preview); !previewed.ok()) {
      return SendApiError(res, 422, msg::kApiMalformed,
                          FormatMessage(msg::kApiMalformed, previewed.reason.c_str()));
    }
    std::vector<std::string> actions;
    if (!ProgramsAllowed(preview.record, preview.written_files, allow, res, &actions)) return;
    std::lock_guard<std::mutex> lock(changing_);
    AlertRecord saved;
    // The preview's id is passed to the import and is also the id named in any refusal.
    if (const Outcome imported = ImportAlertText(ws(), text, &saved, preview.record.id);
        !imported.ok()) {
      return SendOutcome(res, imported, preview.record.id);
    }
    SendCreated(res, saved, actions);
  }

  void SendCreated(Response& res, const AlertRecord& record,
                   const std::vector<std::string>& actions) {
    json detail = Detail(record);
    detail["actions"] = actions;
    // Location points at the new notification's own path under /api/v1/notifications.
    res.set_header("Location", "/api/v1/notifications/" + record.id);
    SendJson(res, detail, 201);
  }

  // The notification's settings as scripts read them. Plug-in
  // configurations are left out: they may hold passwords. Each step is
  // described in words instead, as the import summary does.
  json Detail(const AlertRecord& r) {
    // The entry starts as not queued. The loop marks it queued and keeps the earliest due time
    // among this id's jobs.
    ListedAlert listed{r, false, 0};
    if (host_.engine != nullptr) {
      for (const Job& job : host_.engine->QueuedJobs()) {
        if (job.record.id != r.id) continue;
        // The first matching job sets next_due and later ones can only lower it, so jobs due at 30
        // and then 10 leave 10.
        if (!listed.queued || job.due < listed.next_due) listed.next_due = job.due;
        listed.queued = true;
      }
    }
    json out = ListedAlertJson(listed);
    out["lastSent"] = TimeJson(r.status.sent_time);
    out["sentCount"] = r.status.sent_number;
    out["checkFrequency"] = r.query_frequency;
    out["schedule"] = ScheduleJson(r.schedule);
    json tests = json::array();
    for (const Condition& test : r.tests) {
      json item = {{"type", test.type}, {"not", test.negate}};
      // Plug-in tests report their plug-in key in place of a tag and value.
      if (test.type == kConditionPlugin) {
        item["plugin"] = test.tag;
      } else {
        item["tag"] = test.tag;
        item["value"] = test.value;
      }
      tests.push_back(std::move(item));
    }
    out["tests"] = std::move(tests);
    out["source"] = {{"plugin", r.information_source.key}};
    out["format"] = {{"plugin", r.format.key}};
    out["sender"] = {{"plugin", r.send.key}};
    if (host_.plugins != nullptr) {
      json steps = json::array();
      // Steps appear only when a plug-in host exists to describe them.
      for (const SummaryStep& step : SummarizeAlert(r, *host_.plugins, {}).steps) {
        steps.push_back({{"label", step.label}, {"text", step.text}});
      }
      out["steps"] = std::move(steps);
    }
    return out;
  }

  // Both references point into the PageContext passed to the constructor.
  WebUiHost& host_;
  // Locked by every handler that saves, deletes, duplicates or imports.
  std::mutex& changing_;
  // Scripts poll the list; only the files that changed are read again.
  AlertListCache list_cache_;
};

}  // namespace

std::vector<ApiRoute> ApiRoutes(PageContext& context) {
  // One Api serves every route. Each bound handler holds a copy of the shared_ptr, so the Api
  // lives as long as any handler does.
  const auto api = std::make_shared<Api>(context);
  // Turns a member-function pointer into a free handler that calls it on the shared Api.
  auto bind = [api](void (Api::*handler)(const Request&, Response&)) -> UiHandler {
    return [api, handler](const Request& req, Response& res) { ((*api).*handler)(req, res); };
  };
  const std::string list = "/api/v1/notifications";
  // The pattern matches one path segment without '/', and its capture becomes req.matches[1], the
  // id.
  const std::string one = list + R"(/([^/]+))";
  // The documented form of the same path, with {id} in place of the pattern.
  const std::string doc = list + "/{id}";
  return {
      {"GET", list, list, bind(&Api::List)},
      {"POST", list, list, bind(&Api::Create)},
      {"GET", one, doc, bind(&Api::Show)},
      {"PATCH", one, doc, bind(&Api::Change)},
      {"DELETE", one, doc, bind(&Api::Delete)},
      {"POST", one + "/run", doc + "/run", bind(&Api::Run)},
      {"POST", one + "/duplicate", doc + "/duplicate", bind(&Api::Duplicate)},
      {"GET", one + "/export", doc + "/export", bind(&Api::Export)},
      {"GET", one + "/history", doc + "/history", bind(&Api::History)},
      {"GET", "/api/v1/plugins", "/api/v1/plugins", bind(&Api::Plugins)},
      {"GET", "/api/v1/health", "/api/v1/health", bind(&Api::Health)},
      {"GET", "/api/v1/openapi.json", "/api/v1/openapi.json",
       [](const Request&, Response& res) {
         // The content is set with an explicit length from the string_view, so the text needs no
         // terminating null.
         const std::string_view text = OpenApiDocument();
         res.set_content(text.data(), text.size(), "application/json");
       }},
      // The feed has a key of its own and no place in the API's document.
      {"GET", "/feed.atom", "", bind(&Api::Feed)},
  };
}

}  // namespace vlm
