// An open iconv conversion (see c_handle.h). iconv_t is an opaque pointer;
// iconv_open's failure value, (iconv_t)-1, must be checked before it is
// handed to an owner.
#pragma once

#include <iconv.h>

#include "platform/c_handle.h"

namespace vlm {

using IconvPtr = CHandle<void, iconv_close>;

}  // namespace vlm
