/*
 * Turns a list of sent-alert entries into the text of an Atom feed, passing every piece of text
 * through a filter that swaps bytes XML cannot hold for a replacement character and then through
 * HTML escaping. XmlCharLength decides how many bytes at a position form one allowed character,
 * XmlSafeText walks the text with it, and AtomFeedText builds the feed header and one entry per
 * element in the order given.
 */
#include "ui/atom_feed.h"

#include "platform/messages.h"
#include "ui/api_messages.h"
#include "ui/html.h"
#include "usecases/alert_json.h"

namespace vlm {
namespace {

// Written in place of each single byte that XmlCharLength rejects.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at `i` when it is valid and allowed in
// XML; 0 otherwise.
size_t XmlCharLength(std::string_view text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  // ASCII below 0x20 is allowed only for tab, newline and carriage return; a NUL or other control
  // byte returns 0.
  if (lead < 0x80) {
    return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  }
  size_t length = 0;
  unsigned code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is rejected rather than read past the end.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The smallest code for each length catches overlong forms: 0xC3 0xA9 gives (0x03 << 6) | 0x29 =
  // 0xE9, at least 0x80, so length 2; 0xC0 0x80 gives 0, below 0x80, so 0.
  if (code < kSmallest[length] || code > 0x10FFFF) return 0;  // overlong or beyond Unicode
  if (code >= 0xD800 && code <= 0xDFFF) return 0;             // surrogates
  if (code == 0xFFFE || code == 0xFFFF) return 0;             // not characters in XML
  return length;
}

// The text is made valid first so that escaping only ever works on allowed characters.
std::string Text(std::string_view text) { return HtmlEscape(XmlSafeText(text)); }

}  // namespace

std::string XmlSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // On a rejected byte only one byte is skipped, so a three-byte sequence missing its last byte
  // becomes two replacements, since its lone continuation byte matches no lead pattern.
  for (size_t i = 0; i < text.size();) {
    const size_t length = XmlCharLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string AtomFeedText(const std::vector<FeedEntry>& entries, const std::string& base,
                         TimeStamp now) {
  // The first entry's time stands for the whole feed, so the entry placed first decides the feed's
  // updated time; a time of 0 there is written as is, unlike in the entries below.
  const TimeStamp updated = entries.empty() ? now : entries.front().time;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "<title>" +
      Text(Message(msg::kFeedTitle)) +
      "</title>\n"
      "<id>" +
      Text(base) +
      "/feed.atom</id>\n"
      "<link rel=\"alternate\" type=\"text/html\" href=\"" +
      Text(base) +
      "/\"/>\n"
      "<updated>" +
      TimeJson(updated).get<std::string>() +
      "</updated>\n"
      "<author><name>Velmorant</name></author>\n"
      "<generator>Velmorant</generator>\n";
  for (const FeedEntry& entry : entries) {
    const std::string page = base + "/alert/" + entry.id + "/properties";
    // An entry whose time is 0 is stamped with `now` in its updated element, while its id keeps
    // the raw 0.
    const std::string time = TimeJson(entry.time == 0 ? now : entry.time).get<std::string>();
    out += "<entry>\n<title>" + Text(entry.name) + "</title>\n";
    // The id names the alert itself, not its notification: readers keep
    // one entry per alert.
    out += "<id>" + Text(page) + "#" + std::to_string(entry.time) + "</id>\n";
    out += "<link rel=\"alternate\" type=\"text/html\" href=\"" + Text(page) + "\"/>\n";
    out += "<updated>" + time + "</updated>\n";
    out += "<content type=\"text\">" + Text(entry.message) + "</content>\n</entry>\n";
  }
  return out + "</feed>\n";
}

}  // namespace vlm
