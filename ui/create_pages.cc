/*
 * Runs the new-notification wizard over drafts kept on the server. Start stores a fresh record in
 * the DraftStore and redirects to the first step. Show renders a step, and Submit reads that
 * step's form, changes the draft and redirects to the step before or after it. Each address
 * carries the draft id and a step path, which StepByPath maps back to a Step. Handlers edit a copy
 * taken with Get and write it back with Put, so a draft that is cancelled or evicted in between
 * answers the Gone page with 404. Finish on the name step saves under the command mutex, drops the
 * draft and flashes a message.
 */
#include "ui/create_pages.h"

#include <httplib.h>

#include <deque>
#include <memory>
#include <mutex>

#include "engine/alert_file.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"
#include "ui/condition_form.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/pages.h"
#include "ui/property_sheets.h"
#include "ui/schedule_form.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

using httplib::Request;
using httplib::Response;

// Drafts are few and small; the oldest goes when a new one would exceed this.
constexpr size_t kMaxDrafts = 8;

// The order is the wizard's order: Submit moves to step - 1 or step + 1, and Page marks every step
// before the current one as done. kSteps must therefore list its entries in this order, and
// kStepCount sizes it.
enum Step {
  kSource,
  kSourceForm,
  kTests,
  kFormat,
  kFormatForm,
  kSend,
  kSendForm,
  kSchedule,
  kName,
  kStepCount
};

struct StepInfo {
  const char* path;
  const char* label;
};
constexpr StepInfo kSteps[kStepCount] = {
    {"source", "Information source"},
    {"source-settings", "Source settings"},
    {"tests", "Tests"},
    {"format", "Formatter"},
    {"format-settings", "Formatter settings"},
    {"send", "Sender"},
    {"send-settings", "Sender settings"},
    {"schedule", "Schedule"},
    {"name", "Name and description"},
};

// Linear search over the nine paths; an unknown path gives -1, which Show and Submit turn into the
// Gone page.
int StepByPath(const std::string& path) {
  for (int i = 0; i < kStepCount; ++i) {
    if (path == kSteps[i].path) return i;
  }
  return -1;
}

// The notice carries a message from one request to the next page, such as a schedule remark
// accepted on Next.
struct Draft {
  AlertRecord record;
  PageNotice notice;  // shown once by the next step
};

// The deque is ordered by use: Add appends, and Put moves an entry to the back. The front is
// therefore the least recently touched draft, and only Add evicts it.
class DraftStore {
 public:
  std::string Add(Draft draft) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string id = NewId();
    drafts_.emplace_back(id, std::move(draft));
    // With kMaxDrafts at 8, adding a ninth draft drops the front one even if it is still open in a
    // browser, and that draft's next request gets the Gone page.
    if (drafts_.size() > kMaxDrafts) drafts_.pop_front();
    return id;
  }
  // Copies the draft out under the lock; a caller's changes last only if it Puts the copy back.
  bool Get(const std::string& id, Draft* draft) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [key, value] : drafts_) {
      if (key == id) {
        *draft = value;
        return true;
      }
    }
    return false;
  }
  // Keeps the draft, most recently used last; false when it is gone.
  bool Put(const std::string& id, Draft draft) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Erasing and re-appending moves the entry to the back, so it is the last to be evicted. A
    // draft that is no longer here is not re-added.
    for (auto it = drafts_.begin(); it != drafts_.end(); ++it) {
      if (it->first == id) {
        drafts_.erase(it);
        drafts_.emplace_back(id, std::move(draft));
        return true;
      }
    }
    return false;
  }
  void Remove(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An unknown id removes nothing.
    std::erase_if(drafts_, [&](const auto& entry) { return entry.first == id; });
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, Draft>> drafts_;
};

// Daily, starting at the next full minute, with no end date.
ScheduleRecord FirstSchedule() {
  // Builds the values a user would post and reads them through ReadScheduleForm, so the default
  // passes the same checks as a typed schedule. For example, at 10:15:42 the minute added gives
  // 10:16:42, and the seconds are written as 00, so the start is 10:16:00.
  const TimeStamp now = Now();
  ScheduleRecord current;
  current.create_time = now;
  const CalendarTime next = ToCalendar(now + kTicksPerMinute);
  char date[16];
  char time[16];
  // The year is taken modulo 10000 so that the date always fits "%04d" and the 16-byte buffer.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", next.year % 10000, next.month, next.day);
  std::snprintf(time, sizeof time, "%02d:%02d:00", next.hour, next.minute);
  const FormValues form = {{"pattern", "daily"}, {"daily_mode", "every"}, {"daily_days", "1"},
                           {"start_date", date}, {"start_time", time},    {"end_time", "23:59:59"},
                           {"range", "none"}};
  const ScheduleCheck check = ReadScheduleForm(form, current);
  return check.schedule;
}

// The formatter starts as the message builder, and the failure notice as the "none" sender. The
// sender is the host's default delivery when that is set and ReadSlot accepts it; otherwise it is
// the popup sender, and ReadSlot's error text is dropped.
AlertRecord NewRecord(const WebUiHost& host) {
  AlertRecord r;
  r.format = {kMessageBuilderKey, ""};
  PluginSlot delivery;
  std::string ignored;
  r.send = !host.store.default_delivery.empty() &&
                   ReadSlot(host.store.default_delivery, &delivery, &ignored)
               ? delivery
               : PluginSlot{kPopupSenderKey, ""};
  r.fail_notice_config = {kNoneSenderKey, "none"};
  r.schedule = FirstSchedule();
  return r;
}

// A picker step and its settings step share one slot. Every step that is not a source or formatter
// step falls to the sender slot.
PluginSlot* SlotOf(AlertRecord& r, int step) {
  switch (step) {
    case kSource:
    case kSourceForm: return &r.information_source;
    case kFormat:
    case kFormatForm: return &r.format;
    default: return &r.send;
  }
}

// Callers pass only the three picker steps; every other step maps to the sender kind.
int KindOf(int step) {
  switch (step) {
    case kSource: return kInformationPlugin;
    case kFormat: return kFormatPlugin;
    default: return kSendPlugin;
  }
}

class CreatePages {
 public:
  // routes.host is dereferenced here; MakeCreateWizardPages checks it for null before it builds
  // this.
  explicit CreatePages(PageContext& routes) : routes_(routes), host_(*routes.host) {}

  void Start(const Request&, Response& res) {
    const std::string id = drafts_.Add({NewRecord(host_), {}});
    SeeOther(res, StepPath(id, kSource));
  }

  // matches[1] is the draft id and matches[2] is the step path.
  void Show(const Request& req, Response& res) {
    const std::string id = req.matches[1];
    const int step = StepByPath(req.matches[2]);
    Draft draft;
    if (step < 0 || !drafts_.Get(id, &draft)) return Gone(res);
    // The notice is shown once: it is cleared and Put back before rendering, so a reload does not
    // show it again. This request still shows the copy taken here.
    const PageNotice notice = draft.notice;
    if (!notice.text.empty()) {
      draft.notice = {};
      drafts_.Put(id, draft);
    }
    // The "edit" parameter chooses which test the editor opens.
    TestsEditorState state = EditorStateFor(draft.record.tests, req.get_param_value("edit"));
    SendHtml(res, Page(id, step, draft.record, state, notice));
  }

  void Submit(const Request& req, Response& res) {
    const std::string id = req.matches[1];
    const int step = StepByPath(req.matches[2]);
    Draft draft;
    if (step < 0 || !drafts_.Get(id, &draft)) return Gone(res);
    // The buttons post "back", "next", "finish", "cancel" or "check". The hidden first button from
    // FormStart makes Enter post "next", or "finish" on the name step.
    const std::string action = FormValue(req.params, "action");
    if (action == "cancel") {
      drafts_.Remove(id);
      SeeOther(res, "/");
      return;
    }
    const bool back = action == "back";
    AlertRecord& r = draft.record;
    std::string message;
    bool ok = true;
    TestsEditorState state;

    switch (step) {
      case kSource:
      case kFormat:
      case kSend: {
        std::string key;
        // A new plug-in key replaces the slot through SwitchedSlot; the same key keeps the
        // existing configuration. On Back a failed pick is ignored, so the user can leave the step
        // without choosing.
        ok = ReadPickedPlugin(*host_.plugins, KindOf(step), req.params, &key, &message);
        PluginSlot* slot = SlotOf(r, step);
        if (ok && key != slot->key) *slot = SwitchedSlot(*host_.plugins, *slot, key);
        if (back) ok = true;
        break;
      }
      case kSourceForm:
      case kFormatForm:
      case kSendForm: {
        PluginSlot* slot = SlotOf(r, step);
        std::string configuration;
        // When the read fails and the user is not going back, the step is shown again. The copy
        // `shown` holds what was typed, while the stored draft keeps its last good configuration.
        // The Put still marks the draft as recently used.
        ok = ReadPluginForm(host_, Token(), slot->key, req.params, slot->configuration,
                            &configuration, &message);
        if (ok) {
          slot->configuration = std::move(configuration);
        } else if (!back) {
          // The step again, with what was typed; the draft keeps the last good one.
          AlertRecord shown = r;
          *SlotOf(shown, step) = {slot->key, std::move(configuration)};
          drafts_.Put(id, draft);
          SendHtml(res, Page(id, step, shown, state, {message, true}));
          return;
        }
        if (back) ok = true;  // going back keeps what was read, drops what was not
        break;
      }
      case kTests: {
        // ApplyTestsCommand edits r.tests in place. A command it handles stays on this step: after
        // a change it redirects to the step with a GET, and otherwise it re-renders with the
        // command's message. Plain Back or Next is not handled and moves on.
        const TestsCommand command = ApplyTestsCommand(host_, Token(), req.params, &r.tests);
        if (command.handled) {
          drafts_.Put(id, draft);
          if (command.changed) {
            SeeOther(res, StepPath(id, kTests));
          } else {
            SendHtml(res, Page(id, step, r, command.state, {command.message, true}));
          }
          return;
        }
        break;
      }
      case kSchedule: {
        // An accepted schedule replaces the draft's. A rejected one, or the Check button, keeps
        // the user on the step and shows check.schedule with the message; the notice is an error
        // only when the schedule was rejected.
        const ScheduleCheck check = ReadScheduleForm(req.params, r.schedule);
        if (check.accepted) r.schedule = check.schedule;
        if (!back && (!check.accepted || action == "check")) {
          AlertRecord shown = r;
          shown.schedule = check.schedule;
          drafts_.Put(id, draft);
          SendHtml(res, Page(id, step, shown, state, {check.message, !check.accepted}));
          return;
        }
        // A remark on an accepted schedule travels to the next step as a one-time notice that is
        // not an error.
        if (!check.message.empty()) draft.notice = {check.message, false};
        break;
      }
      case kName: {
        // Name and description are stored even on Back, so they are kept when the user returns.
        r.name = FormValue(req.params, "alert_name");
        r.description = FormValue(req.params, "alert_description");
        if (!back) {
          // The saved record gets its own new id, and the draft keeps none. The lock guards
          // CreateAlert and stays held until the redirect returns.
          AlertRecord saved = r;
          saved.id = NewId();
          std::lock_guard<std::mutex> changing(*routes_.command_mutex);
          // On failure the draft survives, so the user can correct the name and press Finish
          // again.
          if (!CreateAlert(host_, saved, &message)) {
            drafts_.Put(id, draft);
            SendHtml(res, Page(id, step, r, state, {message, true}));
            return;
          }
          drafts_.Remove(id);
          routes_.flash(FormatMessage(msg::kUiCreated, saved.name.c_str()), false);
          SeeOther(res, "/");
          return;
        }
        break;
      }
      default: break;
    }
    // Only a failed plug-in pick without Back reaches here with ok false; it shows the step again
    // with the error.
    if (!ok) {
      drafts_.Put(id, draft);
      SendHtml(res, Page(id, step, r, state, {message, true}));
      return;
    }
    // Put fails when the draft was evicted after Get; answering Gone avoids a redirect to a draft
    // that no longer exists.
    if (!drafts_.Put(id, draft)) return Gone(res);
    // Back from kTests (2) goes to kSourceForm (1), and Back from kSource stays at 0. Finish
    // returns earlier, so the clamp at kName covers Next only.
    const int next = back ? std::max(0, step - 1) : std::min(kStepCount - 1, step + 1);
    SeeOther(res, StepPath(id, next));
  }

 private:
  const std::string& Token() const { return *routes_.token; }

  // The id is encoded with UrlSegment as one segment of the address.
  static std::string StepPath(const std::string& id, int step) {
    return "/create/" + UrlSegment(id) + "/" + kSteps[step].path;
  }

  // Answered with 404 when the step path is unknown or the draft is gone, offering a fresh start
  // or the list.
  void Gone(Response& res) {
    const std::string body =
        "<p><a class=\"button default\" href=\"/create\">Start again</a> "
        "<a class=\"button\" href=\"/\">Back to the list</a></p>";
    SendHtml(res, RenderPage("New notification", body, Token(), {Message(msg::kUiDraftGone), true}),
             404);
  }

  // Back is disabled on the first step. With formnovalidate, Back and Cancel post even while
  // required fields such as the name are empty.
  std::string Navigation(int step) const {
    std::string out = "<div class=\"buttons wizard-nav\">";
    out += "<button type=\"submit\" name=\"action\" value=\"back\" formnovalidate" +
           std::string(step == 0 ? " disabled" : "") + ">&lsaquo; Back</button>";
    out += step == kName ? "<button type=\"submit\" name=\"action\" value=\"finish\" "
                           "class=\"default\">Finish</button>"
                         : "<button type=\"submit\" name=\"action\" value=\"next\" "
                           "class=\"default\">Next &rsaquo;</button>";
    out +=
        "<button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate "
        "data-cancel>Cancel</button></div>";
    return out;
  }

  std::string FormStart(const std::string& id, int step) const {
    // The hidden first button makes Enter go forward.
    return "<form method=\"post\" class=\"sheet\" action=\"" + HtmlEscape(StepPath(id, step)) +
           "\">" + TokenField(Token()) + "<button type=\"submit\" name=\"action\" value=\"" +
           (step == kName ? "finish" : "next") +
           "\" class=\"sr\" tabindex=\"-1\" aria-hidden=\"true\">Next</button>";
  }

  // The record comes by value, so callers can pass a changed copy, such as `shown`, without
  // touching the draft.
  std::string Page(const std::string& id, int step, AlertRecord r, const TestsEditorState& state,
                   const PageNotice& notice) {
    std::string content;
    switch (step) {
      case kSource:
      case kFormat:
      case kSend:
        content = FormStart(id, step) +
                  PickerFields(*host_.plugins, KindOf(step), SlotOf(r, step)->key) +
                  Navigation(step) + "</form>";
        break;
      case kSourceForm:
      case kFormatForm:
      case kSendForm: {
        const PluginSlot& slot = *SlotOf(r, step);
        content = FormStart(id, step) + "<p class=\"description\">" +
                  HtmlEscape(DescribeSlot(*host_.plugins, slot)) + "</p>" +
                  PluginFormFields(host_, Token(), slot) + Navigation(step) + "</form>";
        break;
      }
      case kTests:
        // The tests editor posts to this step's own address; the navigation form after it carries
        // only Back, Next and Cancel.
        content =
            "<p class=\"hint\">Tests are optional: without them every run sends its "
            "alert.</p>" +
            TestsEditor(host_, Token(), StepPath(id, kTests), r.tests, state) +
            FormStart(id, step) + Navigation(step) + "</form>";
        break;
      case kSchedule:
        content = "<p class=\"description\" id=\"schedule-description\">" +
                  HtmlEscape(DescribeSchedule(r.schedule, r.tests.empty())) + "</p>" +
                  FormStart(id, step) + ScheduleFields(r.schedule) +
                  "<div class=\"buttons left\"><button type=\"submit\" name=\"action\" "
                  "value=\"check\">Check the schedule</button></div>" +
                  Navigation(step) + "</form>";
        break;
      default:
        content = FormStart(id, step) +
                  "<fieldset><legend>Notification</legend><p><label for=\"alert_name\">Name"
                  "</label> <input type=\"text\" id=\"alert_name\" name=\"alert_name\" "
                  "size=\"50\" required autofocus value=\"" +
                  HtmlEscape(r.name) +
                  "\"></p><p><label for=\"alert_description\">Description</label><br>"
                  "<textarea id=\"alert_description\" name=\"alert_description\" rows=\"3\" "
                  "cols=\"60\">" +
                  HtmlEscape(r.description) + "</textarea></p></fieldset>" + Summary(r) +
                  Navigation(step) + "</form>";
        break;
    }
    // The step list marks the current step with aria-current and earlier steps as done.
    std::string body = "<div class=\"wizard\"><ol class=\"steps\">";
    for (int i = 0; i < kStepCount; ++i) {
      body += std::string("<li") +
              (i == step  ? " class=\"current\" aria-current=\"step\""
               : i < step ? " class=\"done\""
                          : "") +
              ">" + kSteps[i].label + "</li>";
    }
    body += "</ol><section class=\"step\"><h2>" + std::string(kSteps[step].label) + "</h2>" +
            content + "</section></div><script src=\"/look/sheets.js\" defer></script>";
    return RenderPage("New notification", body, Token(), notice);
  }

  // What the notification will do, before Finish.
  std::string Summary(const AlertRecord& r) {
    std::string out = "<table class=\"sheet\"><tbody>";
    auto row = [&out](const char* label, const std::string& text) {
      out += std::string("<tr><th>") + label + "</th><td>" + HtmlEscape(text) + "</td></tr>";
    };
    row("Information source", DescribeSlot(*host_.plugins, r.information_source));
    const std::vector<std::string> tests = SummaryRows(r.tests);
    std::string joined;
    for (const std::string& t : tests) joined += (joined.empty() ? "" : "\n") + t;
    row("Tests", tests.empty() ? Message(msg::kUiNoTests) : joined);
    row("Formatter", DescribeSlot(*host_.plugins, r.format));
    row("Sender", DescribeSlot(*host_.plugins, r.send));
    row("Schedule", DescribeSchedule(r.schedule, r.tests.empty()));
    return out + "</tbody></table>";
  }

  PageContext& routes_;
  const WebUiHost& host_;
  DraftStore drafts_;
};

}  // namespace

// The pages are empty when the host or its plug-ins are missing. The shared_ptr keeps one
// CreatePages, and with it the DraftStore, alive for as long as any of the three handlers is held.
CreateWizardPages MakeCreateWizardPages(PageContext& context) {
  if (context.host == nullptr || context.host->plugins == nullptr) return {};
  auto pages = std::make_shared<CreatePages>(context);
  return {
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Start(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Show(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Submit(req, res); },
  };
}

}  // namespace vlm
