// A four-byte reader/writer lock for records, and scoped guards for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vellox {

// State word: the low 30 bits count readers, WRITER marks a writer inside,
// WAITING marks that some thread sleeps on the word and must be woken.
// Readers are never blocked by a waiting writer, only by a writer inside;
// records are locked for the length of one short operation, so a writer
// does not starve in practice.
class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    [[gnu::always_inline]] void lock_shared() noexcept {
        uint32_t s = state_.load(std::memory_order_relaxed);
        if (!(s & WRITER) &&
            state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lock_shared_slow(s);
    }

    [[gnu::always_inline]] void unlock_shared() noexcept {
        uint32_t prev = state_.fetch_sub(1, std::memory_order_release);
        // last reader out with sleepers: clear the flag and wake them
        if ((prev & READERS) == 1 && (prev & WAITING)) wake();
    }

    void lock() noexcept {
        uint32_t s = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((s & ~WAITING) == 0) {
                if (state_.compare_exchange_weak(s, s | WRITER, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            s = sleep(s);
        }
    }

    void unlock() noexcept {
        uint32_t prev = state_.fetch_and(~WRITER, std::memory_order_release);
        if (prev & WAITING) wake();
    }

private:
    static constexpr uint32_t WRITER = 1u << 31;
    static constexpr uint32_t WAITING = 1u << 30;
    static constexpr uint32_t READERS = WAITING - 1;

    [[gnu::noinline]] void lock_shared_slow(uint32_t s) noexcept {
        for (;;) {
            if (!(s & WRITER)) {
                if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            s = sleep(s);
        }
    }

    // Marks the word as having a sleeper, sleeps while it is unchanged and
    // returns the fresh value.
    uint32_t sleep(uint32_t s) noexcept {
        if (!(s & WAITING) &&
            !state_.compare_exchange_strong(s, s | WAITING, std::memory_order_relaxed))
            return s;
        state_.wait(s | WAITING, std::memory_order_relaxed);
        return state_.load(std::memory_order_relaxed);
    }

    [[gnu::noinline]] void wake() noexcept {
        state_.fetch_and(~WAITING, std::memory_order_relaxed);
        state_.notify_all();
    }

    std::atomic<uint32_t> state_{0};
};
static_assert(sizeof(RwLock) == 4);

class ReadGuard {
public:
    explicit ReadGuard(RwLock& l) noexcept : l_(l) { l_.lock_shared(); }
    ~ReadGuard() { l_.unlock_shared(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
private:
    RwLock& l_;
};

class WriteGuard {
public:
    explicit WriteGuard(RwLock& l) noexcept : l_(l) { l_.lock(); }
    ~WriteGuard() { l_.unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
private:
    RwLock& l_;
};

}  // namespace vellox
