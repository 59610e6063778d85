// Spreading a list of independent items over a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace vlm {

// Calls each(i) once for every i in [0, count), on up to `threads` threads
// (the calling one among them), and returns when all are done. Items are
// handed out one at a time, so slow ones do not hold up a whole share. When
// no more threads can be started, those running share the rest.
template <typename Each>
void ShareOut(size_t count, size_t threads, const Each& each) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < count; i = next++) each(i);
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(threads, count);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace vlm
