#include "content/xslt.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/messages.h"

namespace vlm {
namespace {

constexpr int kMsgXmlNotLoaded = 714;

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using DocPtr = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;
using ParserPtr = std::unique_ptr<xmlParserCtxt, Deleter<xmlFreeParserCtxt>>;
using StylePtr = std::unique_ptr<xsltStylesheet, Deleter<xsltFreeStylesheet>>;
using TransformPtr = std::unique_ptr<xsltTransformContext, Deleter<xsltFreeTransformContext>>;
using PrefsPtr = std::unique_ptr<xsltSecurityPrefs, Deleter<xsltFreeSecurityPrefs>>;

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
  for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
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

bool LoadXml(std::string_view text, DocPtr* doc, std::string* reason) {
  if (text.size() > INT_MAX) {
    *reason = "the document is too large";
    return false;
  }
  ParserPtr parser(xmlNewParserCtxt());
  if (!parser) {
    *reason = "out of memory";
    return false;
  }
  doc->reset(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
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
  DocPtr style_doc, data;
  if (!LoadXml(stylesheet, &style_doc, &reason) || !LoadXml(document, &data, &reason)) {
    *error = FormatMessage(kMsgXmlNotLoaded, reason.c_str());
    return false;
  }
  struct Sink {
    explicit Sink(std::string* s) { error_sink = s; }
    ~Sink() { error_sink = nullptr; }
  } sink(&reason);

  StylePtr style(xsltParseStylesheetDoc(style_doc.get()));
  if (!style) {  // the document stays ours when it is not a stylesheet
    *error = FormatMessage(kMsgXmlNotLoaded, reason.empty() ? "not a stylesheet" : Trimmed(reason.c_str()).c_str());
    return false;
  }
  style_doc.release();  // now owned by the stylesheet

  TransformPtr context(xsltNewTransformContext(style.get(), data.get()));
  PrefsPtr prefs(ClosedPrefs());
  if (!context || !prefs || xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) {
    *error = FormatMessage(kMsgXmlNotLoaded, "out of memory");
    return false;
  }
  xsltSetTransformErrorFunc(context.get(), nullptr, Collect);
  DocPtr out(xsltApplyStylesheetUser(style.get(), data.get(), nullptr, nullptr, nullptr, context.get()));
  if (!out || context->state != XSLT_STATE_OK) {
    *error = FormatMessage(kMsgXmlNotLoaded, reason.empty() ? "the transformation failed" : Trimmed(reason.c_str()).c_str());
    return false;
  }
  xmlChar* text = nullptr;
  int length = 0;
  if (xsltSaveResultToString(&text, &length, out.get(), style.get()) != 0) {
    *error = FormatMessage(kMsgXmlNotLoaded, "out of memory");
    return false;
  }
  result->assign(reinterpret_cast<const char*>(text ? text : BAD_CAST ""), text ? static_cast<size_t>(length) : 0);
  xmlFree(text);
  return true;
}

}  // namespace vlm
