// What the built-in plug-ins' entry points share: handing texts and bytes to
// the host, describing, and the guard that keeps every exception inside the
// entry point. Whatever they hand over comes from entry_memory.h, so the host
// gives it back through the module's DeleteStr.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "builtin/entry_memory.h"

namespace vlm::builtin {

// Hands `text` to the host through `out`. Returns null, or the out-of-memory
// error (106) when no copy can be made: never success without the text.
char* ReturnText(std::string_view text, char** out);

// Hands gathered or formatted bytes to the host through `data` and `size`;
// null and 0 when there are none. More bytes than the contract's int size
// counts, or no memory for the copy, is the out-of-memory error (106).
char* ReturnBytes(std::string_view bytes, char** data, int* size);

// A Description entry's work: the text `describe` makes, handed over as
// ReturnText hands it.
char* Describe(std::string (*describe)(), char** text);
// A SpecificDescription entry's work: the text `describe` makes of the
// configuration (null reads as empty), handed over as ReturnText hands it.
char* Describe(std::string (*describe)(std::string_view), const char* configuration, char** text);

// The error text for the exception being handled, so call it only inside a
// catch: 106 for std::bad_alloc, 2710 with what() for another
// std::exception, 2711 for anything else. Never null, never throws.
char* CurrentExceptionError() noexcept;

// What a guarded entry point that returns an int (Cleanup) returns when an
// exception stopped it: not 0, which means success.
inline constexpr int kEntryStopped = 1;

// The guard: Guarded<&Entry>::Call has Entry's signature and runs it, turning
// any exception into the failure the contract expects (CurrentExceptionError
// for an error text, kEntryStopped for an int), so that none escapes into the
// host. builtin_parts.h's Export puts every entry point of the table behind it.
template <auto Entry>
struct Guarded;

template <typename Result, typename... Args, Result (*Entry)(Args...)>
struct Guarded<Entry> {
  static_assert(std::is_same_v<Result, char*> || std::is_same_v<Result, int>,
                "entry points return an error text or an int");

  static Result Call(Args... args) noexcept {
    try {
      return Entry(args...);
    } catch (...) {
      if constexpr (std::is_same_v<Result, char*>) {
        return CurrentExceptionError();
      } else {
        return kEntryStopped;
      }
    }
  }
};

}  // namespace vlm::builtin
