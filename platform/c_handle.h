// Owners of handles that C libraries hand out: a std::unique_ptr whose
// deleter is the library's own free function, so that every handle is freed
// once, by the right function, on every path out. The headers beside this one
// name the handles of one library each (curl_handles.h, xml_handles.h,
// ssl_handles.h, bus_handles.h, iconv_handle.h); each needs only its
// library's headers, and only code that links that library includes it.
#pragma once

#include <memory>

namespace vlm {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

template <typename T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vlm
