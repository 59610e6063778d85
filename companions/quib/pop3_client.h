// The mailbox quib reads: a seam (MailDrop) and its POP3 implementation on
// libcurl. One MailDrop keeps one connection open across its calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "companions/quib/quib_args.h"

namespace vlm::quib {

// Why a mailbox call failed; the connection test's exit code follows it.
enum class MailFailure { kNone, kConnect, kLogin, kServer };

struct MailError {
  MailFailure kind = MailFailure::kNone;
  std::string detail;
};

struct MailItem {
  int number = 0;   // message number of this session
  std::string uid;  // unique id, stable across sessions
};

class MailDrop {
 public:
  virtual ~MailDrop() = default;
  // Connects and logs in.
  virtual bool Check(MailError* error) = 0;
  // The messages in the mailbox, in server order.
  virtual bool List(std::vector<MailItem>* items, MailError* error) = 0;
  // Message `number` whole, or its first `limit` bytes (`cut` is set then).
  virtual bool Fetch(int number, size_t limit, std::string* raw, bool* cut, MailError* error) = 0;
};

struct Pop3Options {
  ServerAddress server;
  std::string user;
  std::string password;
  // Certificate authorities to trust for POP3S instead of the system's.
  std::string ca_file;
  std::chrono::seconds connect_timeout{20};
  // A transfer that moves no byte for this long is given up.
  std::chrono::seconds stall_timeout{30};
};

std::unique_ptr<MailDrop> OpenPop3(const Pop3Options& options);

// The lines "number uid" of a UIDL answer; false when one is malformed.
bool ParseUidList(std::string_view listing, std::vector<MailItem>* items);

}  // namespace vlm::quib
