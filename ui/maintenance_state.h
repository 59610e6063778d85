// What the main window keeps between pages for its maintenance duties: the
// newest update notice (posted by the update check's thread), the upgrade
// download under way, and which information boxes are still to be offered.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "plugins/http_request.h"

namespace vlm {

// The elements of an update text the notice shows and keeps.
struct UpdateNotice {
  std::string title;
  std::string description;
  std::string information_url;
  std::string download_url;
};
UpdateNotice ReadUpdateNotice(std::string_view text);

// Whether the address is an http or https address (letter case aside).
bool IsWebAddress(std::string_view address);

// The upgrade download: requests `download_url`; when that works and the
// address's last path segment has a plain extension, the body goes to
// "<temp>/upgrade.<ext>" and that file is opened, otherwise the address
// itself is opened (the browser then downloads it). Opening is xdg-open.
// False with 3412 when nothing could be opened; `opened` names what was.
bool DownloadAndOpen(const std::string& download_url, const std::string& temp_folder,
                     const HttpOptions& http, ProcessStarter& processes, std::string* opened,
                     std::string* error);

// Information box bits of the `infobox` setting.
inline constexpr int kInfoboxTour = 1;
inline constexpr int kInfoboxCloseNote = 2;

class MaintenanceState {
 public:
  MaintenanceState(std::string temp_folder, int infobox);
  // Waits for an upgrade download under way.
  ~MaintenanceState();
  MaintenanceState(const MaintenanceState&) = delete;
  MaintenanceState& operator=(const MaintenanceState&) = delete;

  // The update check's news ("Velmorant Update Notice"); replaces older news.
  void PostUpdate(std::string text);
  // False when there is none.
  bool UpdateText(std::string* text) const;
  void DismissUpdate();

  // Starts the download of `download_url` on a thread of its own; success
  // closes the notice, a failure is kept for TakeUpgradeFailure. False with
  // 3413 when the thread cannot start, or when a download is under way.
  bool StartUpgrade(const std::string& download_url, std::string* error);
  bool upgrading() const;
  // The failure of the last download, once.
  bool TakeUpgradeFailure(std::string* text);

  // Information boxes: those turned off for good (the setting's bits), and
  // those closed in this run.
  bool ShowInfobox(int bit) const;
  // Closes the box for this run; `forever` also sets its bit. Returns the
  // bits to store.
  int CloseInfobox(int bit, bool forever);

  // Seams for tests; set before the first use.
  HttpOptions http;
  ProcessStarter* processes = nullptr;  // null: the real one

 private:
  const std::string temp_folder_;
  mutable std::mutex mutex_;
  std::string update_text_;
  bool has_update_ = false;
  int infobox_ = 0;
  int closed_ = 0;
  bool upgrading_ = false;
  std::string upgrade_failure_;
  std::thread upgrade_;
};

}  // namespace vlm
