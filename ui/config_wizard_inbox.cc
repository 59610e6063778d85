/*
 * Keeps a short queue of import texts handed over by id, and renders the list page's block that
 * links to each one. Every method takes the same mutex, so the command line side and the page
 * handlers can call them from different threads. Add appends a new entry and drops the oldest past
 * the cap; Take removes the matching entry, so each link works once; List copies ids and sources
 * without the texts.
 */
#include "ui/config_wizard_inbox.h"

#include "platform/messages.h"
#include "platform/uuid.h"
#include "ui/html.h"
#include "ui/setup_messages.h"

namespace vlm {
namespace {

// With eight entries held, a ninth Add pushes the count to nine and the oldest is dropped, so its
// link then finds nothing.
constexpr size_t kMaxHandedImports = 8;

}  // namespace

std::string ImportInbox::Add(std::string text, std::string source) {
  std::lock_guard<std::mutex> guard(mutex_);
  HandedImport handed{NewId(), std::move(text), std::move(source)};
  std::string id = handed.id;
  imports_.push_back(std::move(handed));
  if (imports_.size() > kMaxHandedImports) imports_.pop_front();
  return id;
}

bool ImportInbox::Take(const std::string& id, HandedImport* taken) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = imports_.begin(); it != imports_.end(); ++it) {
    if (it->id == id) {
      *taken = std::move(*it);
      imports_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<HandedImport> ImportInbox::List() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<HandedImport> list;
  // The text is left empty in each copy, so the list page never carries an import's contents.
  for (const HandedImport& handed : imports_) list.push_back({handed.id, "", handed.source});
  return list;
}

void ImportInbox::SetAddress(std::string address) {
  std::lock_guard<std::mutex> guard(mutex_);
  address_ = std::move(address);
}

std::string ImportInbox::Address() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return address_;
}

std::string InboxBlock(const ImportInbox* inbox) {
  if (inbox == nullptr) return "";
  const std::vector<HandedImport> list = inbox->List();
  if (list.empty()) return "";
  std::string out = "<ul class=\"handed-imports\">";
  for (const HandedImport& handed : list) {
    // Each item links to /import/handed/<id>, whose handler calls Take with that id.
    out += "<li>" + HtmlEscape(FormatMessage(msg::kWizardWaiting, handed.source.c_str())) +
           " <a class=\"button default\" href=\"/import/handed/" + UrlSegment(handed.id) +
           "\">Answer its wizard&hellip;</a></li>";
  }
  return out + "</ul>";
}

}  // namespace vlm
