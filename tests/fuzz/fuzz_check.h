#pragma once

#include <cstdio>
#include <cstdlib>

namespace qel::fuzz {

// A broken promise of the code under test: reported like a crash, so that libFuzzer keeps the input.
inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace qel::fuzz
