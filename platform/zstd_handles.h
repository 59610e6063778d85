// zstd compression and decompression contexts (see c_handle.h); a context
// kept for many frames saves setting one up for each.
#pragma once

#include <zstd.h>

#include "platform/c_handle.h"

namespace vlm {

using ZstdCompressPtr = CHandle<ZSTD_CCtx, ZSTD_freeCCtx>;
using ZstdDecompressPtr = CHandle<ZSTD_DCtx, ZSTD_freeDCtx>;

}  // namespace vlm
