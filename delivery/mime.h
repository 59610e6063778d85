// Mail messages as they go after DATA: addresses, body parts, file
// attachments, the header list, transfer encodings and the composition of
// single-part and multipart MIME texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/timestamp.h"

namespace vlm {

struct MailAddress {
  std::string name;  // empty: no display name
  std::string address;
};

enum class TransferEncoding { kAuto = 0, k7Bit = 1, k8Bit = 2, kQuotedPrintable = 3, kBase64 = 4 };
enum class MultipartKind { kAuto = 0, kMixed = 1, kAlternative = 2, kRelated = 3 };

struct MessagePart {
  std::string content_type = "text/plain";
  std::string charset = "iso-8859-1";
  std::string content_id;  // empty: none
  TransferEncoding encoding = TransferEncoding::kAuto;
  std::string text;
};

struct MailAttachment {
  std::string content_type;  // empty: from the display name's extension
  std::string charset;       // used only for a textual content type
  std::string content_id;    // empty: none
  TransferEncoding encoding = TransferEncoding::kAuto;
  std::string path;
  std::string display_name;  // empty: the file name part of the path
  bool inline_disposition = false;
};

// Ordered (name, value) pairs; names compare exactly.
class HeaderList {
 public:
  bool Find(std::string_view name, std::string* value = nullptr) const;
  void Remove(std::string_view name);  // the first entry of that name
  void Add(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

class MailMessage {
 public:
  // Takes the creation time (the clock seam of platform/timestamp.h) and the
  // local zone offset now. Attachments are read through `disk` when composed.
  explicit MailMessage(Disk& disk = RealDisk());

  void set_from(MailAddress from) { from_ = std::move(from); }
  void set_to(MailAddress to) { to_ = std::move(to); }
  void set_subject(std::string subject) { subject_ = std::move(subject); }
  void set_multipart_kind(MultipartKind kind) { kind_ = kind; }
  void set_message_id(std::string id) { message_id_ = std::move(id); }
  void set_created(const CalendarTime& created) { created_ = created; }
  void set_zone_offset(int hhmm) { zone_offset_ = hhmm; }
  void AddPart(MessagePart part) { parts_.push_back(std::move(part)); }
  void AddAttachment(MailAttachment attachment) { attachments_.push_back(std::move(attachment)); }
  void AddTo(MailAddress to) { more_to_.push_back(std::move(to)); }
  void AddBlind(MailAddress blind) { blind_.push_back(std::move(blind)); }

  const MailAddress& from() const { return from_; }
  const MailAddress& to() const { return to_; }
  const std::vector<MailAddress>& more_to() const { return more_to_; }
  const std::vector<MailAddress>& blind() const { return blind_; }
  int zone_offset() const { return zone_offset_; }
  HeaderList& headers() { return headers_; }

  // The message text without the terminating dot line. Updates the headers.
  std::string Compose();

 private:
  void ApplyStandardHeaders();

  Disk* disk_;
  MailAddress from_;
  MailAddress to_;
  std::string subject_;
  std::vector<MessagePart> parts_;
  std::vector<MailAddress> more_to_;
  std::vector<MailAddress> blind_;
  std::vector<MailAttachment> attachments_;
  HeaderList headers_;
  CalendarTime created_;
  MultipartKind kind_ = MultipartKind::kAuto;
  std::string message_id_;
  int zone_offset_ = 0;
};

// One encoded, dot-stuffed body; `used` gets the encoding applied.
std::string EncodeBody(std::string_view body, TransferEncoding requested, TransferEncoding* used);
// The automatic choice for a text body.
TransferEncoding ChooseEncoding(std::string_view body);
// The automatic choice for file contents: as for text, but base64 whenever
// the text encodings would not give the file back byte for byte.
TransferEncoding ChooseAttachmentEncoding(std::string_view data);
const char* EncodingName(TransferEncoding encoding);

std::string Base64Encode(std::string_view data);
// False on a character outside the alphabet (blanks and line ends skipped).
bool Base64Decode(std::string_view text, std::string* data);

// hhmm offset from a zone bias in minutes (UTC = local time + bias).
int ZoneOffsetFromBias(int bias_minutes);
// "Fri, 5 Dec 2025 9:05:07 -0500".
std::string FormatMailDate(const CalendarTime& when, int zone_offset);
// From the system's MIME database, read through `disk` at the first call
// and kept; "application/octet-stream" when unknown.
std::string ContentTypeForName(std::string_view display_name, Disk& disk = RealDisk());

// Seams for deterministic tests: the millisecond tick count in boundaries
// and the computer name given in HELO/EHLO. Each setter returns the
// previous source; null restores the system's.
using TickSource = std::uint32_t (*)();
TickSource SetTickSource(TickSource source);
std::uint32_t TickCount();
using HostNameSource = std::string (*)();
HostNameSource SetHostNameSource(HostNameSource source);
std::string ComputerName();  // at most 63 characters

}  // namespace vlm
