// Asks the processor to fetch a cache line that is about to be read.
#pragma once

#include <cstddef>

namespace vellox {

// How many entries ahead of its position a scan over records scattered in
// memory fetches the next ones: enough entries to cover a memory access,
// few enough that the lines are still in the cache when their turn comes.
inline constexpr std::size_t kPrefetchDistance = 16;

// An asm statement, because the compiler's prefetch builtin may be dropped
// where the optimiser sees no use for it.
inline void prefetch_line(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(__aarch64__)
    asm volatile("prfm pldl1keep, %0" : : "Q"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

}  // namespace vellox
