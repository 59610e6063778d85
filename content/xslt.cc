#include "content/xslt.h"

#include <iconv.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlstring.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/iconv_handle.h"
#include "platform/messages.h"
#include "platform/xml_handles.h"

namespace vlm {
namespace {

constexpr int kMsgXmlNotLoaded = 714;

// libxslt reports through callbacks; the one transformation running on this
// thread collects what it says, nothing goes to stderr.
thread_local std::string* error_sink = nullptr;

void Collect(void*, const char* format, ...) {
  if (error_sink == nullptr) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *error_sink += buffer;
}

void Quiet(void*, const char*, ...) {}

xsltSecurityPrefs* ClosedPrefs() {
  xsltSecurityPrefs* prefs = xsltNewSecurityPrefs();
  if (prefs == nullptr) return nullptr;
  for (xsltSecurityOption option :
       {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
        XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK}) {
    xsltSetSecurityPrefs(prefs, option, xsltSecurityForbid);
  }
  return prefs;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, Collect);
    // Imports and includes are read while the stylesheet compiles, before a
    // transformation context exists: the defaults govern them. libxslt keeps
    // the pointer for the life of the process, so it is never freed.
    static xsltSecurityPrefs* const defaults = ClosedPrefs();
    xsltSetDefaultSecurityPrefs(defaults);
  });
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    int length = static_cast<int>(std::min<size_t>(left, 4));
    if (*p < 0x80) {
      length = 1;
    } else if (xmlGetUTF8Char(p, &length) < 0) {
      return false;
    }
    p += length;
    left -= static_cast<size_t>(length);
  }
  return true;
}

// A byte order mark, a 16- or 32-bit layout of "<?", or an encoding in the
// XML declaration: the parser knows what to do with these.
bool DeclaresEncoding(std::string_view text) {
  const xmlCharEncoding detected =
      xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(std::min<size_t>(text.size(), 4)));
  if (detected == XML_CHAR_ENCODING_NONE) return false;
  if (detected != XML_CHAR_ENCODING_UTF8 || text.substr(0, 5) != "<?xml") return true;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  return declaration.find("encoding") != std::string_view::npos;
}

// glibc's table, except for the five bytes that Windows-1252 leaves
// undefined: glibc refuses them, Windows reads them as the C1 controls of
// the same value, and so do we.
bool Windows1252ToUtf8(std::string_view bytes, std::string* out) {
  const iconv_t opened = iconv_open("UTF-8", "WINDOWS-1252");
  if (opened == reinterpret_cast<iconv_t>(-1)) return false;
  const IconvPtr holder(opened);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  out->clear();
  char buffer[4096];
  while (in_left > 0) {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    const size_t done = iconv(opened, &in, &in_left, &to, &to_left);
    out->append(buffer, static_cast<size_t>(to - buffer));
    if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (errno != EILSEQ || (static_cast<unsigned char>(*in) & 0xE0) != 0x80) return false;
    *out += static_cast<char>(0xC2);
    *out += *in++;
    --in_left;
  }
  return true;
}

// Pages come in 8-bit encodings without saying so; the parser would refuse
// them as broken UTF-8, so what is not UTF-8 and declares nothing else is
// read as Windows-1252. False when the conversion fails.
bool ReadAsDeclared(std::string_view* text, std::string* converted, const char** encoding) {
  *encoding = nullptr;
  if (IsUtf8(*text) || DeclaresEncoding(*text)) return true;
  if (!Windows1252ToUtf8(*text, converted)) return false;
  *text = *converted;
  *encoding = "UTF-8";
  return true;
}

bool LoadXml(std::string_view text, XmlDocPtr* doc, std::string* reason) {
  if (text.size() > INT_MAX) {
    *reason = "the document is too large";
    return false;
  }
  std::string converted;
  const char* encoding = nullptr;
  if (!ReadAsDeclared(&text, &converted, &encoding)) {
    *reason = "the text could not be read as Windows-1252";
    return false;
  }
  XmlParserPtr parser(xmlNewParserCtxt());
  if (!parser) {
    *reason = "out of memory";
    return false;
  }
  doc->reset(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr,
                               encoding,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (*doc) return true;
  const xmlError* e = xmlCtxtGetLastError(parser.get());
  *reason = e && e->message ? Trimmed(e->message) : "the document could not be read";
  return false;
}

}  // namespace

bool TransformXml(std::string_view document, std::string_view stylesheet, std::string* result,
                  std::string* error) {
  InitOnce();
  xmlSetGenericErrorFunc(nullptr, Quiet);  // per thread in libxml2
  std::string reason;
  XmlDocPtr style_doc, data;
  if (!LoadXml(stylesheet, &style_doc, &reason) || !LoadXml(document, &data, &reason)) {
    *error = FormatMessage(kMsgXmlNotLoaded, reason.c_str());
    return false;
  }
  struct Sink {
    explicit Sink(std::string* s) { error_sink = s; }
    ~Sink() { error_sink = nullptr; }
  } sink(&reason);

  XsltStylePtr style(xsltParseStylesheetDoc(style_doc.get()));
  if (!style) {  // the document stays ours when it is not a stylesheet
    *error = FormatMessage(kMsgXmlNotLoaded,
                           reason.empty() ? "not a stylesheet" : Trimmed(reason.c_str()).c_str());
    return false;
  }
  style_doc.release();  // now owned by the stylesheet

  XsltTransformPtr context(xsltNewTransformContext(style.get(), data.get()));
  XsltPrefsPtr prefs(ClosedPrefs());
  if (!context || !prefs || xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) {
    *error = FormatMessage(kMsgXmlNotLoaded, "out of memory");
    return false;
  }
  xsltSetTransformErrorFunc(context.get(), nullptr, Collect);
  XmlDocPtr out(
      xsltApplyStylesheetUser(style.get(), data.get(), nullptr, nullptr, nullptr, context.get()));
  if (!out || context->state != XSLT_STATE_OK) {
    *error = FormatMessage(kMsgXmlNotLoaded, reason.empty() ? "the transformation failed"
                                                            : Trimmed(reason.c_str()).c_str());
    return false;
  }
  xmlChar* text = nullptr;
  int length = 0;
  if (xsltSaveResultToString(&text, &length, out.get(), style.get()) != 0) {
    *error = FormatMessage(kMsgXmlNotLoaded, "out of memory");
    return false;
  }
  result->assign(reinterpret_cast<const char*>(text ? text : BAD_CAST ""),
                 text ? static_cast<size_t>(length) : 0);
  xmlFree(text);
  return true;
}

}  // namespace vlm
