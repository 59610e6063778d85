// The built-in formatters that turn gathered data into the alert message:
// the message builder (a template whose tags take values from the data), the
// advanced formatter (extraction rules) and the XSL formatter. Messages come
// back as the bytes handed to the host: a text ends in its zero byte, which
// the size counts; an empty string means "no message".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm {

// ---- Message builder: <msg>template</msg><rep>count</rep>.
struct MessageBuilderConfig {
  std::string tag;  // the template; empty: the data is sent as it is
  int repeat = 0;   // passes over the template when above 1
};
inline constexpr int kMaxRepeat = 100;
inline constexpr size_t kMaxTagValue = 49999;  // bytes of one tag's value

MessageBuilderConfig ReadMessageBuilderConfig(std::string_view text);
std::string WriteMessageBuilderConfig(const MessageBuilderConfig& config);

// Fills `tmpl` from `text`: every "<T>" becomes the value T selects ("a=b":
// between "a" and "b"; else between "<T>" and "</T>", or "<T ...>" and
// "</T>"). With `repeat` above 1 the template is applied that many times,
// each found value being taken out of a private copy of the text.
std::string BuildMessage(std::string_view tmpl, int repeat, std::string_view text);
// The whole formatter: no template passes the data through unchanged (same
// bytes and size), no data gives the template itself; never fails.
std::string FormatWithMessageBuilder(std::string_view configuration, std::string_view data);

// ---- Advanced formatting: the configuration is a formatting configuration.
bool FormatAdvanced(std::string_view configuration, std::string_view data, std::string* message,
                    std::string* error);

// ---- XSL formatting: the configuration is the stylesheet. A document that
// brings its whole DTD with it is validated against it; an external DTD is
// never fetched (no file or network access), so such a document is only
// checked for being well formed. Failures are message 714 naming the
// document that did not load.
bool FormatXsl(std::string_view configuration, std::string_view data, std::string* message,
               std::string* error);

// ---- Descriptions.
std::string MessageBuilderDescription();
std::string MessageBuilderSpecificDescription(std::string_view configuration);
std::string MessageFileDescription();
std::string MessageFileSpecificDescription(std::string_view configuration);
std::string AdvancedFormatDescription();  // also the specific one
std::string XslFormatDescription();       // also the specific one

// ---- Dialog checks: true with the configuration in `result`, or false with
// the message to show while the dialog stays open.
struct MessageDialogFields {
  bool format = false;  // "Format the data before sending"; else send all data
  std::string tag;
  bool repeat = false;  // "Repeat the above pattern"
  int times = 0;
};
bool CheckMessageDialog(const MessageDialogFields& fields, std::string* result);
bool CheckAdvancedFormatDialog(std::string_view text, std::string* result);
// The XSL document must load (message 714 naming the line and the reason);
// one that does not would fail every run.
bool CheckXslDialog(std::string_view text, std::string* result);

}  // namespace vlm
