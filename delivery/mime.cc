/*
 * Builds mail text for SMTP: header values are flattened to single lines, bodies are encoded as
 * 7bit, 8bit, quoted-printable or base64 and folded to CRLF lines of at most 76 characters, and
 * each encoded body is dot-stuffed. MailMessage::Compose drives this, rewriting the structural
 * headers, writing them out and then each part and each readable attachment between multipart
 * boundaries, with EncodeBody choosing and applying the encoding. ChooseEncoding decides from the
 * share of printable bytes and line length, and ChooseAttachmentEncoding falls back to base64 when
 * a text encoding would alter the data. Tick count and host name come from swappable atomic
 * function pointers, used for boundaries and ComputerName.
 */
#include "delivery/mime.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

#include "platform/disk.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr size_t kFoldWidth = 76;
constexpr size_t kLongLine = 77;  // a line longer than this asks for quoted-printable
// Fold prefers to cut right after one of these characters.
constexpr char kBreakCharacters[] = " -;.,?!";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t SystemTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  return static_cast<std::uint32_t>(ms);
}

std::string SystemHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its final zero byte as terminator.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// Atomic so tests can swap sources while other threads read them.
std::atomic<TickSource> g_ticks{&SystemTicks};
std::atomic<HostNameSource> g_host_name{&SystemHostName};

// Tab, CR, LF and 0x20 to 0x7E; everything else counts as binary for ChooseEncoding.
bool IsPrintable(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E);
}

// Lines end at CR LF, at a lone CR and at a lone LF: a bare LF must never
// reach the wire, where it could hide a line from dot-stuffing.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF is one line end, while a lone CR or lone LF each end a line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text ending in a line end yields an empty last piece, so "a\n" gives "a" and "", and the
  // rejoined output ends with CRLF.
  lines.push_back(text.substr(start));
  return lines;
}

std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  bool first = true;
  for (std::string_view line : SplitLines(text)) {
    if (!first) out += "\r\n";
    first = false;
    // A 100-character line with its last break character at index 60 within the first 76 is cut
    // after 61 characters; with no break character it is cut hard at 76.
    while (line.size() > kFoldWidth) {
      const size_t at = line.substr(0, kFoldWidth).find_last_of(kBreakCharacters);
      const size_t piece = at == std::string_view::npos ? kFoldWidth : at + 1;
      out.append(line.substr(0, piece));
      out += "\r\n";
      line.remove_prefix(piece);
    }
    out.append(line);
  }
  return out;
}

std::string SevenBit(std::string_view text) {
  std::string cleaned(text);
  for (char& c : cleaned) {
    // Bytes 0x7F and above become "?", while control bytes below 0x20 stay.
    if (static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return Fold(cleaned);
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // "=" itself is escaped, so in the escaped text an "=" always begins a three-character escape.
    const bool plain = c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7E && c != '=');
    if (plain) {
      escaped += ch;
    } else {
      escaped += '=';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  std::string out;
  out.reserve(escaped.size() + escaped.size() / 32);
  bool first = true;
  for (std::string_view view : SplitLines(escaped)) {
    if (!first) out += "\r\n";
    first = false;
    std::string line(view);
    // Trailing spaces or tabs on an encoded line are escaped so they are not lost at the line end.
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      const char* escape = line.back() == ' ' ? "=20" : "=09";
      line.pop_back();
      line += escape;
    }
    std::string_view rest = line;
    // Each soft-broken line is 75 characters plus "=", 76 in all; an "=" at index 73 or 74 would
    // split its escape, so the cut moves back to just before it.
    while (rest.size() > kFoldWidth) {
      // Keep a three-character escape on one side of the soft break.
      size_t cut = 75;
      if (rest[74] == '=') {
        cut = 74;
      } else if (rest[73] == '=') {
        cut = 73;
      }
      out.append(rest.substr(0, cut));
      out += "=\r\n";
      rest.remove_prefix(cut);
    }
    out.append(rest);
  }
  return out;
}

std::string Base64Folded(std::string_view data) {
  const std::string flat = Base64Encode(data);
  std::string out;
  out.reserve(flat.size() + flat.size() / kFoldWidth * 2 + 2);
  // The flat base64 text is cut every 76 characters; the last line may be shorter.
  for (size_t at = 0; at < flat.size(); at += kFoldWidth) {
    if (at > 0) out += "\r\n";
    out.append(flat, at, kFoldWidth);
  }
  return out;
}

std::string DotStuff(std::string text) {
  std::string out;
  out.reserve(text.size() + 8);
  // The first line has no preceding CRLF, so a leading dot is doubled here.
  if (!text.empty() && text[0] == '.') out += '.';
  size_t from = 0;
  for (;;) {
    const size_t at = text.find("\r\n.", from);
    if (at == std::string::npos) break;
    // Copies up to and including the dot after CRLF, then adds a second dot.
    out.append(text, from, at + 3 - from);
    out += '.';
    from = at + 3;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Whether the text encodings give `data` back unchanged: no lone CR or LF,
// and for 7bit and 8bit no line that folding would cut and no NUL byte.
bool SurvivesUnchanged(std::string_view data, TransferEncoding encoding) {
  // Only 7bit and 8bit are folded by length or refuse NUL; quoted-printable only needs CRLF line
  // ends.
  const bool line_limit =
      encoding == TransferEncoding::k7Bit || encoding == TransferEncoding::k8Bit;
  size_t run = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r') {
      if (i + 1 >= data.size() || data[i + 1] != '\n') return false;
      // A line longer than 76 characters would be split by Fold, changing the data.
      if (line_limit && run > kFoldWidth) return false;
      run = 0;
      ++i;
      continue;
    }
    if (c == '\n') return false;
    if (line_limit && c == '\0') return false;
    ++run;
  }
  // The last line has no CR LF after it, so its length is checked here.
  return !(line_limit && run > kFoldWidth);
}

// Header values never carry line ends of their own: a CR or LF from a
// subject or a name would start a header or an SMTP command of its own.
std::string SafeLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Each CR or LF becomes a space, so the value keeps its length.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// The trailing space separates the quoted name from the "<address>" that follows.
std::string QuotedName(const std::string& name) { return "\"" + SafeLine(name) + "\" "; }

std::string FileNamePart(const std::string& path) {
  // Either slash counts as a separator; a path without one is returned whole.
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool StartsWithTextType(std::string_view type) {
  // Case-insensitive, so "TEXT/plain" also gets a charset.
  return type.size() >= 5 && LowerAscii(type.substr(0, 5)) == "text/";
}

const char* MultipartName(MultipartKind kind) {
  switch (kind) {
    case MultipartKind::kMixed: return "mixed";
    case MultipartKind::kRelated: return "related";
    // kAlternative and any other value not listed.
    default: return "alternative";
  }
}

// Lines hold a type followed by its extensions; emplace keeps the first type seen for an
// extension, lower-cased.
std::map<std::string, std::string> LoadMimeTypes(Disk& disk) {
  std::map<std::string, std::string> types;
  std::string text;
  // An unreadable database leaves every name unknown.
  if (!disk.ReadFile("/etc/mime.types", std::numeric_limits<size_t>::max(), &text, nullptr)) {
    return types;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type;
    std::string extension;
    if (!(words >> type)) continue;
    while (words >> extension) types.emplace(LowerAscii(extension), type);
  }
  return types;
}

}  // namespace

// Exact, case-sensitive name match on the first entry; `value` may be null to test presence only.
bool HeaderList::Find(std::string_view name, std::string* value) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) {
      if (value != nullptr) *value = v;
      return true;
    }
  }
  return false;
}

// Removes only the first match; Compose pairs Remove with Add to keep at most one of each header
// it writes.
void HeaderList::Remove(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == name) {
      entries_.erase(it);
      return;
    }
  }
}

// Appends, allowing duplicates.
void HeaderList::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

// The Date header uses the time and zone offset fixed here, not the time of Compose.
MailMessage::MailMessage(Disk& disk) : disk_(&disk), created_(ToCalendar(Now())) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC; +01:30 gives 5400, a bias of -90 minutes, and offset 130.
  zone_offset_ = ZoneOffsetFromBias(static_cast<int>(-local.tm_gmtoff / 60));
}

void MailMessage::ApplyStandardHeaders() {
  // Priority headers are added only when absent, so callers may set their own; the rest are always
  // replaced.
  if (!headers_.Find("X-Priority")) headers_.Add("X-Priority", "3 (Normal)");
  if (!headers_.Find("X-MSMail-Priority")) headers_.Add("X-MSMail-Priority", "Normal");
  if (!headers_.Find("Importance")) headers_.Add("Importance", "Normal");

  headers_.Remove("Date");
  headers_.Add("Date", FormatMailDate(created_, zone_offset_));
  headers_.Remove("Subject");
  headers_.Add("Subject", SafeLine(subject_));

  std::string to;
  if (!to_.name.empty()) to += QuotedName(to_.name);
  if (!to_.address.empty()) to += "<" + SafeLine(to_.address) + ">";
  for (const MailAddress& more : more_to_) {
    // Further recipients follow a comma and a CRLF plus tab, a folded continuation of the same
    // header.
    if (!to.empty()) to += ",\r\n\t";
    if (!more.name.empty()) to += QuotedName(more.name);
    to += "<" + SafeLine(more.address) + ">";
  }
  headers_.Remove("To");
  headers_.Add("To", to);

  std::string from;
  if (!from_.name.empty()) from += QuotedName(from_.name);
  // From always carries angle brackets, even when the address is empty.
  from += "<" + SafeLine(from_.address) + ">";
  headers_.Remove("From");
  headers_.Add("From", from);
}

std::string MailMessage::Compose() {
  const size_t parts = parts_.size();
  const size_t attachments = attachments_.size();
  headers_.Remove("Content-Type");
  // Counted before attachments are read, so a skipped unreadable one still leaves the message
  // multipart.
  const bool multipart = parts + attachments > 1;
  std::string outer;
  if (multipart) {
    // Fixed prefix plus the tick count as eight hex digits: tick 0x1A2B gives suffix 00001A2B.
    outer = StrPrintf("CSmtpMsgPart123X456_000_%8.8X", TickCount());
    MultipartKind kind = kind_;
    if (kind == MultipartKind::kAuto) {
      // With kAuto, attachments make the message mixed; several parts alone make it alternative.
      kind = attachments > 0 ? MultipartKind::kMixed : MultipartKind::kAlternative;
    }
    headers_.Add("Content-Type", std::string("multipart/") + MultipartName(kind) +
                                     ";\r\n\tboundary=\"" + outer + "\"");
  }
  headers_.Remove("MIME-Version");
  headers_.Add("MIME-Version", "1.0");
  headers_.Remove("Message-ID");
  if (!message_id_.empty()) headers_.Add("Message-ID", "<" + SafeLine(message_id_) + ">");
  ApplyStandardHeaders();

  std::string out;
  const auto& entries = headers_.entries();
  // Written in reverse list order, so From, To, Subject and Date, added last, come first, and
  // headers present before Compose follow those it added.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    out += it->first;
    out += ": ";
    out += it->second;
    out += "\r\n";
  }
  if (multipart) out += "\r\nThis is a multipart message in MIME format\r\n";

  // Two or more parts beside attachments go inside their own multipart/alternative within the
  // outer boundary; a single part sits directly in the outer one.
  const bool nested = attachments > 0 && parts > 1 && multipart;
  std::string inner;
  if (nested) {
    inner = StrPrintf("CSmtpMsgPart123X456_001_%8.8X", TickCount());
    out += "\r\n--" + outer + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner +
           "\"\r\n";
  }
  for (const MessagePart& part : parts_) {
    if (multipart) out += "\r\n--" + (nested ? inner : outer) + "\r\n";
    out += "Content-Type: " + SafeLine(part.content_type);
    if (StartsWithTextType(part.content_type)) {
      out += ";\r\n\tcharset=\"" + SafeLine(part.charset) + "\"";
    }
    out += "\r\n";
    TransferEncoding used = TransferEncoding::kAuto;
    std::string encoded = EncodeBody(part.text, part.encoding, &used);
    out += "Content-Transfer-Encoding: ";
    out += EncodingName(used);
    // Content-ID follows the encoding header on its own line; the blank line after it ends the
    // part headers.
    if (!part.content_id.empty()) out += "\r\nContent-ID: <" + SafeLine(part.content_id) + ">";
    out += "\r\n\r\n";
    out += encoded;
  }
  if (nested) out += "\r\n--" + inner + "--\r\n";

  for (const MailAttachment& attachment : attachments_) {
    std::string data;
    std::string error;
    if (!disk_->ReadFile(attachment.path, std::numeric_limits<size_t>::max(), &data, &error)) {
      continue;  // unreadable files are left out silently
    }
    const std::string name = SafeLine(
        attachment.display_name.empty() ? FileNamePart(attachment.path) : attachment.display_name);
    if (multipart) out += "\r\n--" + outer + "\r\n";
    // Without an explicit type the extension of the display name picks one.
    const std::string type = attachment.content_type.empty() ? ContentTypeForName(name, *disk_)
                                                             : SafeLine(attachment.content_type);
    out += "Content-Type: " + type;
    if (StartsWithTextType(type)) out += ";\r\n\tcharset=\"" + SafeLine(attachment.charset) + "\"";
    out += ";\r\n\tname=\"" + name + "\"\r\n";
    TransferEncoding used = TransferEncoding::kAuto;
    // Attachments get the stricter choice that falls back to base64; parts use ChooseEncoding
    // inside EncodeBody.
    const TransferEncoding requested = attachment.encoding == TransferEncoding::kAuto
                                           ? ChooseAttachmentEncoding(data)
                                           : attachment.encoding;
    std::string encoded = EncodeBody(data, requested, &used);
    out += "Content-Transfer-Encoding: ";
    out += EncodingName(used);
    out += "\r\nContent-Disposition: ";
    out += attachment.inline_disposition ? "inline" : "attachment";
    out += ";\r\n\tfilename=\"" + name + "\"";
    if (!attachment.content_id.empty()) {
      out += "\r\nContent-ID: <" + SafeLine(attachment.content_id) + ">";
    }
    out += "\r\n\r\n";
    out += encoded;
  }
  if (multipart) out += "\r\n--" + outer + "--\r\n";
  return out;
}

TransferEncoding ChooseEncoding(std::string_view body) {
  // An empty body is 7bit, which also avoids dividing by zero below.
  if (body.empty()) return TransferEncoding::k7Bit;
  std::uint64_t printable = 0;
  bool long_line = false;
  bool binary = false;
  size_t run = 0;
  for (const char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsPrintable(c)) {
      ++printable;
    } else {
      binary = true;
    }
    if (c == '\r' || c == '\n') {
      // Only lines ended by CR or LF are measured here.
      if (run > kLongLine) long_line = true;
      run = 0;
    } else {
      ++run;
    }
  }
  // Integer percentage: 179 printable bytes of 200 give 89, below 90, so base64.
  if (printable * 100 / body.size() < 90) return TransferEncoding::kBase64;
  if (long_line) return TransferEncoding::kQuotedPrintable;
  return binary ? TransferEncoding::k8Bit : TransferEncoding::k7Bit;
}

TransferEncoding ChooseAttachmentEncoding(std::string_view data) {
  const TransferEncoding chosen = ChooseEncoding(data);
  // Base64 always round-trips; otherwise the text encoding must leave the data byte for byte.
  if (chosen == TransferEncoding::kBase64 || SurvivesUnchanged(data, chosen)) return chosen;
  return TransferEncoding::kBase64;
}

std::string EncodeBody(std::string_view body, TransferEncoding requested, TransferEncoding* used) {
  const auto start = std::chrono::steady_clock::now();
  const TransferEncoding encoding =
      requested == TransferEncoding::kAuto ? ChooseEncoding(body) : requested;
  std::string encoded;
  switch (encoding) {
    case TransferEncoding::k8Bit: encoded = Fold(body); break;
    case TransferEncoding::kQuotedPrintable: encoded = QuotedPrintable(body); break;
    case TransferEncoding::kBase64: encoded = Base64Folded(body); break;
    // kAuto never reaches here; 7bit and any other value use SevenBit.
    default: encoded = SevenBit(body); break;
  }
  if (used != nullptr) *used = encoding;
  // Dot-stuffing comes last, after folding has made every line start follow a CRLF; base64 output
  // contains no dots.
  encoded = DotStuff(std::move(encoded));
  // Encoding time goes to stderr only when VELMORANT_DEBUG is set.
  if (std::getenv("VELMORANT_DEBUG") != nullptr) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::fputs(FormatMessage(msg::kMailEncodingTook, static_cast<int>(took.count())).c_str(),
               stderr);
  }
  return encoded;
}

const char* EncodingName(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::k8Bit: return "8bit";
    case TransferEncoding::kQuotedPrintable: return "quoted-printable";
    case TransferEncoding::kBase64: return "base64";
    default: return "7bit";
  }
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Three input bytes become four characters, so 4 bytes reserve and produce 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(data[i + 2]);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One leftover byte gives two characters and "=="; two give three characters and "=".
  const size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* data) {
  data->clear();
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    // Whitespace is skipped, and the first "=" ends decoding; anything after it is ignored.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') break;
    const char* at = std::char_traits<char>::find(kBase64Alphabet, 64, c);
    if (at == nullptr) return false;
    bits = bits << 6 | static_cast<std::uint32_t>(at - kBase64Alphabet);
    if (++count == 4) {
      *data += static_cast<char>(bits >> 16);
      *data += static_cast<char>((bits >> 8) & 0xFF);
      *data += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, one byte in the top 8; three hold 18 bits, two bytes.
  if (count == 2) *data += static_cast<char>(bits >> 4);
  if (count == 3) {
    *data += static_cast<char>(bits >> 10);
    *data += static_cast<char>((bits >> 2) & 0xFF);
  }
  // A single leftover character carries only 6 bits and cannot form a byte, so it fails.
  return count != 1;
}

int ZoneOffsetFromBias(int bias_minutes) {
  // Bias in minutes west to a signed hhmm value: -90 gives 30 + 100 = 130, 300 gives -500.
  return -(bias_minutes % 60) - (bias_minutes / 60) * 100;
}

std::string FormatMailDate(const CalendarTime& when, int zone_offset) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday is reduced modulo 7, negatives included, and an out-of-range month prints as Jan.
  const char* day = kDays[(when.weekday % 7 + 7) % 7];
  const char* month = kMonths[(when.month >= 1 && when.month <= 12) ? when.month - 1 : 0];
  const std::string date = StrPrintf("%s, %d %s %d", day, when.day, month, when.year);
  const std::string clock = StrPrintf("%d:%02d:%02d", when.hour, when.minute, when.second);
  const int magnitude = zone_offset < 0 ? -zone_offset : zone_offset;
  // Four zero-padded digits: 130 gives "+0130", -500 gives "-0500".
  return StrPrintf("%s %s %c%4.4d", date.c_str(), clock.c_str(), zone_offset > 0 ? '+' : '-',
                   magnitude);
}

std::string ContentTypeForName(std::string_view display_name, Disk& disk) {
  // Loaded once, from the disk of the first call; later `disk` arguments are not consulted.
  static const std::map<std::string, std::string> types = LoadMimeTypes(disk);
  // The extension is everything after the first dot, so "report.tar.gz" looks up "tar.gz".
  const size_t dot = display_name.find('.');
  if (dot != std::string_view::npos) {
    const auto it = types.find(LowerAscii(display_name.substr(dot + 1)));
    if (it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

TickSource SetTickSource(TickSource source) {
  // Returns the previous source; null restores the system clock.
  return g_ticks.exchange(source != nullptr ? source : &SystemTicks);
}

std::uint32_t TickCount() { return g_ticks.load()(); }

HostNameSource SetHostNameSource(HostNameSource source) {
  return g_host_name.exchange(source != nullptr ? source : &SystemHostName);
}

std::string ComputerName() {
  std::string name = g_host_name.load()();
  // Names are cut to 63 characters.
  if (name.size() > 63) name.resize(63);
  return name;
}

}  // namespace vlm
