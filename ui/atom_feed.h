// The Atom feed of the alerts sent (RFC 4287): one entry per alert with the
// notification's name, the time, the message and a link to the
// notification's page. Text that is not valid in XML (bytes that are not
// UTF-8, control characters) is replaced, so a plug-in's message never
// makes the feed unreadable.
#pragma once

#include <string>
#include <vector>

#include "usecases/sent_feed.h"

namespace vlm {

// `base` is the window's address ("http://127.0.0.1:8573"); `now` stamps a
// feed without entries. Entries are written in the order given.
std::string AtomFeedText(const std::vector<FeedEntry>& entries, const std::string& base,
                         TimeStamp now);

// The text with every byte sequence that is not UTF-8, and every character
// XML 1.0 does not allow, replaced by U+FFFD.
std::string XmlSafeText(std::string_view text);

}  // namespace vlm
