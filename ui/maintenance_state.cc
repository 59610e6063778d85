/*
 * Keeps the main window's maintenance state behind one mutex and runs the upgrade download.
 * ReadUpdateNotice pulls the four shown elements out of an update text, while PostUpdate,
 * UpdateText and DismissUpdate hold and clear that text. StartUpgrade runs DownloadAndOpen on a
 * thread of its own. At its end that thread takes the same mutex to close the notice or to keep a
 * failure for TakeUpgradeFailure, and the next StartUpgrade or the destructor joins it.
 * Information boxes are two bit sets: the stored setting and those closed in this run only.
 */
#include "ui/maintenance_state.h"

#include <system_error>

#include "delivery/run_open_post.h"
#include "platform/disk.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr int kCannotStartDownload = 3412;
constexpr int kCannotDownload = 3413;
// An extension longer than this makes Extension return empty, so DownloadAndOpen makes no request
// and opens the address itself.
constexpr size_t kMaxExtension = 10;

// ReadElement's return is ignored, so the caller cannot tell a missing element from an empty one.
std::string Element(std::string_view text, std::string_view name) {
  std::string value;
  ReadElement(text, name, &value);
  return value;
}

// The extension of the address's last path segment, when it is a plain one
// ("exe", "deb", "gz"). A dot in the host name or the query is no extension.
std::string Extension(std::string_view address) {
  const size_t scheme = address.find("://");
  std::string_view path = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  path = path.substr(0, path.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  const std::string_view segment = path.substr(slash + 1);
  const size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > kMaxExtension) return "";
  for (const char c : ext) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) return "";
  }
  return std::string(ext);
}

}  // namespace

UpdateNotice ReadUpdateNotice(std::string_view text) {
  UpdateNotice notice;
  notice.title = Element(text, "title");
  notice.description = Element(text, "description");
  notice.information_url = Element(text, "information_url");
  notice.download_url = Element(text, "download_url");
  return notice;
}

bool IsWebAddress(std::string_view address) {
  const std::string lower = LowerAscii(address.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

bool DownloadAndOpen(const std::string& download_url, const std::string& temp_folder,
                     const HttpOptions& http, ProcessStarter& processes, std::string* opened,
                     std::string* error) {
  std::string target = download_url;
  const std::string extension = Extension(download_url);
  // Without a plain extension no request is made, and the address is opened as it is.
  if (!extension.empty()) {
    HttpCall call;
    call.url = download_url;
    HttpResult result = PerformHttp(call, http);
    // A nonzero result or a failed write leaves target as the address, so only the address is
    // opened.
    if (result.result == 0) {
      // The body counts one terminating zero byte.
      if (!result.body.empty()) result.body.pop_back();
      const std::string file = JoinPath(temp_folder, "upgrade." + extension);
      std::string ignored;
      if (RealDisk().WriteFile(file, result.body, &ignored)) target = file;
    }
  }
  // A return above 32 counts as opened.
  if (OpenWithXdgOpen(processes, target, kOpenWait) > 32) {
    *opened = target;
    return true;
  }
  // A file that would not open is offered once more as the address.
  if (target != download_url && OpenWithXdgOpen(processes, download_url, kOpenWait) > 32) {
    *opened = download_url;
    return true;
  }
  *error = Message(kCannotStartDownload);
  return false;
}

MaintenanceState::MaintenanceState(std::string temp_folder, int infobox)
    : temp_folder_(std::move(temp_folder)), infobox_(infobox) {}

MaintenanceState::~MaintenanceState() {
  if (upgrade_.joinable()) upgrade_.join();
}

void MaintenanceState::PostUpdate(std::string text) {
  std::lock_guard<std::mutex> guard(mutex_);
  update_text_ = std::move(text);
  has_update_ = true;
}

bool MaintenanceState::UpdateText(std::string* text) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!has_update_) return false;
  *text = update_text_;
  return true;
}

void MaintenanceState::DismissUpdate() {
  std::lock_guard<std::mutex> guard(mutex_);
  has_update_ = false;
  update_text_.clear();
}

bool MaintenanceState::StartUpgrade(const std::string& download_url, std::string* error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (upgrading_) {
    *error = Message(kCannotDownload);
    return false;
  }
  // upgrading_ is false here, so the thread has already made its last change under the lock, and
  // the join only waits for it to return.
  if (upgrade_.joinable()) upgrade_.join();  // the previous one has ended
  try {
    // download_url is captured by value, so the thread does not depend on the caller's string.
    upgrade_ = std::thread([this, download_url] {
      std::string opened, failure;
      // The processes seam is read on the thread, so it must be set before StartUpgrade.
      ProcessStarter& starter = processes != nullptr ? *processes : RealProcessStarter();
      const bool ok = DownloadAndOpen(download_url, temp_folder_, http, starter, &opened, &failure);
      std::lock_guard<std::mutex> ended(mutex_);
      if (ok) {
        // The notice has done its job.
        has_update_ = false;
        update_text_.clear();
      } else {
        upgrade_failure_ = failure;
      }
      upgrading_ = false;
    });
  } catch (const std::system_error&) {
    *error = Message(kCannotDownload);
    return false;
  }
  // This is set while the lock is still held, and the thread needs that lock for its final write,
  // so its upgrading_ = false always comes after this line.
  upgrading_ = true;
  return true;
}

bool MaintenanceState::upgrading() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return upgrading_;
}

bool MaintenanceState::TakeUpgradeFailure(std::string* text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (upgrade_failure_.empty()) return false;
  *text = std::move(upgrade_failure_);
  upgrade_failure_.clear();
  return true;
}

bool MaintenanceState::ShowInfobox(int bit) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // With infobox_ 1 and closed_ 2, boxes 1 and 2 are hidden and a box with bit 4 is shown.
  return ((infobox_ | closed_) & bit) == 0;
}

int MaintenanceState::CloseInfobox(int bit, bool forever) {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ |= bit;
  // A box closed without forever stays hidden only through closed_, and the returned bits leave it
  // out. For example, closing bit 2 with infobox_ 1 returns 1, while forever returns 3.
  if (forever) infobox_ |= bit;
  return infobox_;
}

}  // namespace vlm
