// A four-byte reader/writer lock for records, and scoped guards for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vellox {

// What a thread does around a sleep on a record lock. The binding layer
// installs a pair that detaches a thread from the interpreter while it
// sleeps, so that a blocked thread holds up neither other Python threads nor
// the interpreter's stop-the-world pauses. `before` returns a token for
// `after` (null: nothing to undo). Both must be safe on any thread.
struct LockWaitHooks {
    void* (*before)() noexcept = nullptr;
    void (*after)(void* token) noexcept = nullptr;
};
namespace detail {
inline std::atomic<void* (*)() noexcept> lock_wait_before{nullptr};
inline std::atomic<void (*)(void*) noexcept> lock_wait_after{nullptr};
}  // namespace detail
inline void set_lock_wait_hooks(LockWaitHooks h) noexcept {
    detail::lock_wait_after.store(h.after, std::memory_order_relaxed);
    detail::lock_wait_before.store(h.before, std::memory_order_release);
}

// State word: the low 29 bits count readers, WRITER marks a writer inside,
// PENDING a writer waiting to get in, WAITING that some thread sleeps on the
// word and must be woken. Writers come first: while one waits, new readers
// wait too, so a stream of overlapping readers cannot starve it. (No
// operation takes a record's lock for reading while it already holds it, so
// a reader never waits on itself behind a pending writer.)
class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    [[gnu::always_inline]] void lock_shared() noexcept {
        uint32_t s = state_.load(std::memory_order_relaxed);
        if (!(s & (WRITER | PENDING)) &&
            state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lock_shared_slow(s);
    }

    [[gnu::always_inline]] void unlock_shared() noexcept {
        uint32_t prev = state_.fetch_sub(1, std::memory_order_release);
        // last reader out with sleepers: clear the flag and wake them
        if ((prev & READERS) == 1 && (prev & WAITING)) wake();
    }

    [[gnu::always_inline]] void lock() noexcept {
        uint32_t s = 0;
        if (state_.compare_exchange_weak(s, WRITER, std::memory_order_acquire, std::memory_order_relaxed)) return;
        lock_slow(s);
    }

    bool try_lock() noexcept {
        uint32_t s = state_.load(std::memory_order_relaxed);
        while ((s & (WRITER | READERS)) == 0)
            if (state_.compare_exchange_weak(s, (s | WRITER) & ~PENDING, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        return false;
    }

    // A read lock if one is to be had without waiting (no writer inside or
    // waiting).
    bool try_lock_shared() noexcept {
        uint32_t s = state_.load(std::memory_order_relaxed);
        while (!(s & (WRITER | PENDING)))
            if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }

    void unlock() noexcept {
        uint32_t prev = state_.fetch_and(~WRITER, std::memory_order_release);
        if (prev & WAITING) wake();
    }

private:
    static constexpr uint32_t WRITER = 1u << 31;
    static constexpr uint32_t WAITING = 1u << 30;
    static constexpr uint32_t PENDING = 1u << 29;
    static constexpr uint32_t READERS = PENDING - 1;

    [[gnu::noinline]] void lock_shared_slow(uint32_t s) noexcept {
        for (;;) {
            if (!(s & (WRITER | PENDING))) {
                if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
                    return;
                continue;
            }
            s = sleep(s);
        }
    }

    [[gnu::noinline]] void lock_slow(uint32_t s) noexcept {
        for (;;) {
            if ((s & (WRITER | READERS)) == 0) {
                // in, and the mark of a waiting writer goes: other waiting
                // writers set it again when they wake
                if (state_.compare_exchange_weak(s, (s | WRITER) & ~PENDING, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            if (!(s & PENDING)) {
                if (!state_.compare_exchange_weak(s, s | PENDING, std::memory_order_relaxed)) continue;
                s |= PENDING;
            }
            s = sleep(s);
        }
    }

    // Marks the word as having a sleeper, sleeps while it is unchanged and
    // returns the fresh value.
    uint32_t sleep(uint32_t s) noexcept {
        if (!(s & WAITING) && !state_.compare_exchange_strong(s, s | WAITING, std::memory_order_relaxed)) return s;
        void* token = nullptr;
        if (auto before = detail::lock_wait_before.load(std::memory_order_acquire)) token = before();
        state_.wait(s | WAITING, std::memory_order_relaxed);
        if (token) detail::lock_wait_after.load(std::memory_order_relaxed)(token);
        return state_.load(std::memory_order_relaxed);
    }

    [[gnu::noinline]] void wake() noexcept {
        state_.fetch_and(~WAITING, std::memory_order_relaxed);
        state_.notify_all();
    }

    std::atomic<uint32_t> state_{0};
};
static_assert(sizeof(RwLock) == 4);

// Holds a lock for the life of a scope: shared (ReadGuard) or exclusive
// (WriteGuard).
template <void (RwLock::*Lock)() noexcept, void (RwLock::*Unlock)() noexcept>
class LockGuard {
public:
    explicit LockGuard(RwLock& l) noexcept : l_(l) { (l_.*Lock)(); }
    ~LockGuard() { (l_.*Unlock)(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
private:
    RwLock& l_;
};

using ReadGuard = LockGuard<&RwLock::lock_shared, &RwLock::unlock_shared>;
using WriteGuard = LockGuard<&RwLock::lock, &RwLock::unlock>;

}  // namespace vellox
