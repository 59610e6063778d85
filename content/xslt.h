// XSLT 1.0 transformation of a text read as an XML document. Used by the
// XSLT extraction step and by the XSL formatter.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

// On failure `error` holds message 714 with the reason. Stylesheets may not
// read or write files or the network (document(), xsl:include of a path,
// output documents): they come with notifications that people share.
// Either text, when it is not valid UTF-8 and declares no encoding (no byte
// order mark, none in its XML declaration), is read as Windows-1252.
bool TransformXml(std::string_view document, std::string_view stylesheet, std::string* result,
                  std::string* error);

}  // namespace vlm
