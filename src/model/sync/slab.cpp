// Fixed-size block allocator: size classes of 8-byte steps up to 64 bytes,
// blocks carved from 64 KiB chunks, freed blocks kept on a per-class list.
#include "model/sync/slab.hpp"

#include "model/sync/prefetch.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "model/sync/fault.hpp"

namespace vellox {
namespace {

constexpr std::size_t kStep = 8;
constexpr std::size_t kMaxSize = 64;
[[maybe_unused]] constexpr std::size_t kChunk = 64 * 1024;  // unused where records take the plain allocator

struct FreeBlock {
    FreeBlock* next;
};

// A test-and-set lock: the critical sections are a few instructions long, so
// one atomic exchange and one store beat a mutex's two atomic operations.
class SpinLock {
public:
    void lock() noexcept {
        while (flag_.exchange(true, std::memory_order_acquire))
            while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() noexcept { flag_.store(false, std::memory_order_release); }
private:
    std::atomic<bool> flag_{false};
};

struct SizeClass {
    SpinLock mutex;
    FreeBlock* free = nullptr;
    char* bump = nullptr;
    char* bump_end = nullptr;
};

// Never destroyed: records may be released after static destructors ran.
SizeClass* classes() {
    static SizeClass* c = new SizeClass[kMaxSize / kStep];
    return c;
}

}  // namespace

void slab_before_fork() noexcept {
    SizeClass* c = classes();
    for (std::size_t i = 0; i < kMaxSize / kStep; ++i) c[i].mutex.lock();
}

void slab_after_fork() noexcept {
    // in the child too: its only thread is the one that took them
    SizeClass* c = classes();
    for (std::size_t i = 0; i < kMaxSize / kStep; ++i) c[i].mutex.unlock();
}

#if defined(VELLOX_PLAIN_ALLOC)
void* slab_allocate(std::size_t size) { return ::operator new(size); }
void slab_free(void* p, std::size_t) noexcept { ::operator delete(p); }
#else
void* slab_allocate(std::size_t size) {
    fault::on_allocation();
    if (size == 0 || size > kMaxSize) return ::operator new(size);
    std::size_t rounded = (size + kStep - 1) / kStep * kStep;
    SizeClass& sc = classes()[rounded / kStep - 1];
    std::lock_guard lock(sc.mutex);
    if (FreeBlock* b = sc.free) {
        sc.free = b->next;
        // Blocks freed by a large sheet come back in hash order, scattered
        // over memory: fetch the next one now, so that the next allocation
        // does not wait for it.
        if (sc.free) prefetch_line(sc.free);
        return b;
    }
    if (sc.bump == sc.bump_end) {
        char* chunk = static_cast<char*>(std::malloc(kChunk));
        if (!chunk) throw std::bad_alloc();
        sc.bump = chunk;
        sc.bump_end = chunk + kChunk / rounded * rounded;
    }
    void* p = sc.bump;
    sc.bump += rounded;
    return p;
}

void slab_free(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size == 0 || size > kMaxSize) {
        ::operator delete(p);
        return;
    }
    std::size_t rounded = (size + kStep - 1) / kStep * kStep;
    SizeClass& sc = classes()[rounded / kStep - 1];
    std::lock_guard lock(sc.mutex);
    sc.free = new (p) FreeBlock{sc.free};
}
#endif

}  // namespace vellox
