// libxml2's and libxslt's handles (see c_handle.h).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>

#include "platform/c_handle.h"

namespace vlm {

using XmlDocPtr = CHandle<xmlDoc, xmlFreeDoc>;
using XmlParserPtr = CHandle<xmlParserCtxt, xmlFreeParserCtxt>;
using XmlValidPtr = CHandle<xmlValidCtxt, xmlFreeValidCtxt>;
using XsltStylePtr = CHandle<xsltStylesheet, xsltFreeStylesheet>;
using XsltTransformPtr = CHandle<xsltTransformContext, xsltFreeTransformContext>;
using XsltPrefsPtr = CHandle<xsltSecurityPrefs, xsltFreeSecurityPrefs>;

}  // namespace vlm
