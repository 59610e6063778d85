// libcurl's handles (see c_handle.h).
#pragma once

#include <curl/curl.h>

#include "platform/c_handle.h"

namespace vlm {

using CurlEasyPtr = CHandle<CURL, curl_easy_cleanup>;
using CurlListPtr = CHandle<curl_slist, curl_slist_free_all>;

}  // namespace vlm
