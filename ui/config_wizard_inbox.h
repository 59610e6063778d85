// Imports handed from the command line to the running main window because
// their configuration wizard needs a page to ask its questions. The list
// page shows each with a link that starts its wizard.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vlm {

struct HandedImport {
  std::string id;
  std::string text;    // deciphered, not yet expanded
  std::string source;  // the file it came from, for the list
};

class ImportInbox {
 public:
  // Keeps the newest eight; returns the id the main window uses.
  std::string Add(std::string text, std::string source);
  bool Take(const std::string& id, HandedImport* taken);
  // Without their texts.
  std::vector<HandedImport> List() const;

  // The main window's entry address, once it listens; empty when there is none.
  void SetAddress(std::string address);
  std::string Address() const;

 private:
  mutable std::mutex mutex_;
  std::deque<HandedImport> imports_;
  std::string address_;
};

// The list page's block of waiting imports (escaped HTML); empty when none.
std::string InboxBlock(const ImportInbox* inbox);

}  // namespace vlm
