// A fixed-size block allocator for the small records that a workbook holds
// by the million: no per-block header, so a 32-byte record costs 32 bytes.
#pragma once

#include <cstddef>

namespace vellox {

void* slab_allocate(std::size_t size);
void slab_free(void* p, std::size_t size) noexcept;

// Around a fork: takes every size class's lock, so that no other thread
// holds one at the fork, and lets go of them in the parent and the child.
void slab_before_fork() noexcept;
void slab_after_fork() noexcept;

// Gives a record class the slab allocator (or the plain one in sanitizer
// builds, so that every record is tracked).
template <class T>
struct SlabAllocated {
    static void* operator new(std::size_t n) { return slab_allocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { slab_free(p, n); }
};

}  // namespace vellox
