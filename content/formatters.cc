#include "content/formatters.h"

#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "content/extraction.h"
#include "content/xslt.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/xml_handles.h"

namespace vlm {
namespace {

constexpr int kMsgNoTemplate = 131;         // "Please specify a tag name ..."
constexpr int kMsgDescribeMsgBld = 552;     // "Builds a simple message text"
constexpr int kMsgDescribeMsgFile = 553;    // "Builds the alert message using a file"
constexpr int kMsgMsgFileUses = 557;        // "Uses the file "%s" as the alert message"
constexpr int kMsgMsgBldPassThrough = 558;  // data sent without formatting
constexpr int kMsgMsgBldCustomText = 559;   // a fixed text
constexpr int kMsgMsgBldFormatted = 560;    // a template with tags
constexpr int kMsgBadFormatting = 685;      // "Specified formatting information is not valid.\n%s"
constexpr int kMsgDescribeAdvFormat = 688;  // "Advancely formats the input data"
constexpr int kMsgDescribeXslFormat = 713;  // "Formats data using XSL "
constexpr int kMsgXmlNotLoaded = 714;       // "Unable to load the XML document: %s"
constexpr int kMsgInStylesheet = 2660;      // "the XSL document, line %d: %s"
constexpr int kMsgInData = 2661;            // "the data, line %d: %s"

constexpr size_t npos = std::string_view::npos;

// A formatter reads its data as a C text: up to the first zero byte.
std::string_view AsText(std::string_view data) {
  const size_t zero = data.find('\0');
  return zero == npos ? data : data.substr(0, zero);
}

std::string WithZero(std::string text) {
  text.push_back('\0');
  return text;
}

// ---- Message builder.

struct Found {
  std::string value;
  size_t begin = 0;  // the span taken out of the text, markers included
  size_t end = 0;
};

bool FindBetween(std::string_view text, std::string_view start, std::string_view end, size_t* s,
                 size_t* e) {
  *s = text.find(start);
  if (*s == npos) return false;
  *e = text.find(end, *s + start.size());
  return *e != npos;
}

bool FindValue(std::string_view text, std::string_view tag, Found* found) {
  std::string start, end;
  const size_t eq = tag.find('=');
  if (eq != npos && eq > 0 && eq + 1 < tag.size()) {
    start = tag.substr(0, eq);
    end = tag.substr(eq + 1);
  } else {
    start = "<" + std::string(tag) + ">";
    end = "</" + std::string(tag) + ">";
  }
  size_t s = 0, e = 0;
  if (FindBetween(text, start, end, &s, &e)) {
    const size_t from = s + start.size();
    found->value = text.substr(from, std::min(e - from, kMaxTagValue));
  } else {
    // The opening tag may carry attributes: the value starts after its ">".
    start = "<" + std::string(tag);
    if (!FindBetween(text, start, end, &s, &e)) return false;
    std::string_view inner = text.substr(s + start.size(), e - s - start.size());
    if (const size_t gt = inner.find('>'); gt != npos) inner.remove_prefix(gt + 1);
    found->value = inner.substr(0, kMaxTagValue);
  }
  found->begin = s;
  found->end = e + end.size();
  return true;
}

// ---- XSL formatter's document check.

void Quiet(void*, const char*, ...) {}

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string LoadFailure(int which, const xmlError* e) {
  const std::string reason = Trimmed(e != nullptr ? e->message : nullptr);
  return FormatMessage(kMsgXmlNotLoaded,
                       FormatMessage(which, e != nullptr ? e->line : 0, reason.c_str()).c_str());
}

void NoteExternal(void* payload, void* data, const xmlChar*) {
  const auto* entity = static_cast<const xmlEntity*>(payload);
  if (entity->etype == XML_EXTERNAL_PARAMETER_ENTITY) *static_cast<bool*>(data) = true;
}

// Only a DTD that is all inside the document can be validated against: the
// rest would have to be read from a file or the network.
bool HasWholeInternalDtd(xmlDoc* doc) {
  const xmlDtd* dtd = xmlGetIntSubset(doc);
  if (dtd == nullptr || dtd->ExternalID != nullptr || dtd->SystemID != nullptr) return false;
  bool external = false;
  if (dtd->pentities != nullptr) {
    xmlHashScan(static_cast<xmlHashTablePtr>(dtd->pentities), &NoteExternal, &external);
  }
  return !external;
}

// Loads `text` as the formatter's XML component would, so that a failure
// names the document and gives the parser's reason. The transformation
// reads the documents again itself.
bool CheckDocument(std::string_view text, int which, std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  xmlSetGenericErrorFunc(nullptr, Quiet);  // per thread
  XmlParserPtr parser(text.size() <= INT_MAX ? xmlNewParserCtxt() : nullptr);
  if (!parser) {
    *error = Message(msg::kOutOfMemory);
    return false;
  }
  XmlDocPtr doc(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                  nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    *error = LoadFailure(which, xmlCtxtGetLastError(parser.get()));
    return false;
  }
  if (!HasWholeInternalDtd(doc.get())) return true;
  XmlValidPtr valid(xmlNewValidCtxt());
  if (!valid) {
    *error = Message(msg::kOutOfMemory);
    return false;
  }
  valid->error = Quiet;
  valid->warning = Quiet;
  xmlResetLastError();
  if (xmlValidateDocument(valid.get(), doc.get()) != 1) {
    *error = LoadFailure(which, xmlGetLastError());
    return false;
  }
  return true;
}

}  // namespace

MessageBuilderConfig ReadMessageBuilderConfig(std::string_view text) {
  MessageBuilderConfig config;
  std::string_view raw;
  if (ReadElementView(text, "msg", &raw)) config.tag = Unescape(raw);
  if (ReadElementView(text, "rep", &raw)) config.repeat = ReadInt(raw);
  return config;
}

std::string WriteMessageBuilderConfig(const MessageBuilderConfig& config) {
  return StrPrintf("<%s>%s</%s><%s>%d</%s>", "msg", Escape(config.tag).c_str(), "msg", "rep",
                   config.repeat, "rep");
}

std::string BuildMessage(std::string_view tmpl, int repeat, std::string_view text) {
  // Stored configurations come with shared notifications: the dialog's cap
  // also bounds what an edited file can ask for.
  const int passes = std::clamp(repeat, 1, kMaxRepeat);
  const bool removing = repeat > 1;
  std::string copy;
  if (removing) {
    copy = text;
    text = copy;
  }
  std::string out;
  Found found;
  for (int pass = 0; pass < passes; ++pass) {
    size_t pos = 0;
    for (;;) {
      const size_t lt = tmpl.find('<', pos);
      if (lt == npos) {
        out += tmpl.substr(pos);
        break;
      }
      out += tmpl.substr(pos, lt - pos);
      const size_t gt = tmpl.find('>', lt + 1);
      if (gt == npos) {
        out += tmpl.substr(lt);
        break;
      }
      const std::string_view tag = tmpl.substr(lt + 1, gt - lt - 1);
      if (!tag.empty() && FindValue(text, tag, &found)) {
        out += found.value;
        if (removing) {
          copy.erase(found.begin, found.end - found.begin);
          text = copy;
        }
      }
      pos = gt + 1;
    }
  }
  return out;
}

std::string FormatWithMessageBuilder(std::string_view configuration, std::string_view data) {
  const MessageBuilderConfig config = ReadMessageBuilderConfig(configuration);
  if (config.tag.empty()) return std::string(data);
  if (data.empty()) return WithZero(config.tag);
  return WithZero(BuildMessage(config.tag, config.repeat, AsText(data)));
}

bool FormatAdvanced(std::string_view configuration, std::string_view data, std::string* message,
                    std::string* error) {
  std::string input(AsText(data)), output;
  if (!ApplyFormatting(&input, configuration, &output, error)) return false;
  *message = WithZero(std::move(output));
  return true;
}

bool FormatXsl(std::string_view configuration, std::string_view data, std::string* message,
               std::string* error) {
  const std::string_view text = AsText(data);
  if (!CheckDocument(configuration, kMsgInStylesheet, error) ||
      !CheckDocument(text, kMsgInData, error)) {
    return false;
  }
  std::string result;
  if (!TransformXml(text, configuration, &result, error)) return false;
  *message = WithZero(std::move(result));
  return true;
}

std::string MessageBuilderDescription() { return Message(kMsgDescribeMsgBld); }

std::string MessageBuilderSpecificDescription(std::string_view configuration) {
  const MessageBuilderConfig config = ReadMessageBuilderConfig(configuration);
  if (config.tag.empty()) return Message(kMsgMsgBldPassThrough);
  if (config.tag.find('<') == std::string::npos) return Message(kMsgMsgBldCustomText);
  return Message(kMsgMsgBldFormatted);
}

std::string MessageFileDescription() { return Message(kMsgDescribeMsgFile); }

std::string MessageFileSpecificDescription(std::string_view configuration) {
  std::string_view path;
  if (!ReadElementView(configuration, "path", &path)) return MessageFileDescription();
  return FormatMessage(kMsgMsgFileUses, Unescape(path).c_str());
}

std::string AdvancedFormatDescription() { return Message(kMsgDescribeAdvFormat); }

std::string XslFormatDescription() { return Message(kMsgDescribeXslFormat); }

bool CheckMessageDialog(const MessageDialogFields& fields, std::string* result) {
  MessageBuilderConfig config;
  if (fields.format) {
    if (fields.tag.empty()) {
      *result = Message(kMsgNoTemplate);
      return false;
    }
    config.tag = fields.tag;
    if (fields.repeat) config.repeat = std::clamp(fields.times, 0, kMaxRepeat);
  }
  *result = WriteMessageBuilderConfig(config);
  return true;
}

bool CheckAdvancedFormatDialog(std::string_view text, std::string* result) {
  std::string why;
  if (!ValidateFormatting(text, &why)) {
    *result = FormatMessage(kMsgBadFormatting, why.c_str());
    return false;
  }
  *result = text;
  return true;
}

bool CheckXslDialog(std::string_view text, std::string* result) {
  std::string error;
  if (!CheckDocument(text, kMsgInStylesheet, &error)) {
    *result = std::move(error);
    return false;
  }
  *result = text;
  return true;
}

}  // namespace vlm
