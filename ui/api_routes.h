// The API's routes (/api/v1/...) and the Atom feed (/feed.atom): one table,
// registered by the server in one block behind the API's own gate
// (ui/api_gate.h), never behind the main window's cookie. The handlers call
// the same use cases as the main window and the command line, and answer
// JSON; refusals are {"code": <message number>, "message": <text>} with the
// HTTP status that means them (400 unreadable, 404 no such notification,
// 409 a conflict with its state, 413 too large, 422 a field or text that is
// refused). The OpenAPI document (ui/api_openapi.cc) describes this table;
// a test holds the two together.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/page_context.h"

namespace vlm {

struct ApiRoute {
  std::string method;      // "GET", "POST", "PATCH" or "DELETE"
  std::string pattern;     // a regular expression over the whole path
  std::string documented;  // the path as the OpenAPI document names it; empty: not in it
  UiHandler handler;
};

// Every route of the API and the feed for `context` (which must outlive them).
std::vector<ApiRoute> ApiRoutes(PageContext& context);

// The OpenAPI 3 document of the routes, as JSON text.
std::string_view OpenApiDocument();

}  // namespace vlm
