// Fault injection for the tests: makes the Nth allocation or the Nth start
// of a worker thread fail, so that the failure paths of every operation can
// be driven one by one. Disarmed it costs one relaxed load per site.
#pragma once

#include <atomic>

namespace vellox::fault {

namespace detail {
inline std::atomic<long> allocations_left{0};
inline std::atomic<long> thread_starts_left{0};
[[noreturn]] void fail_allocation();
[[noreturn]] void fail_thread_start();
}  // namespace detail

// The nth allocation (or thread start) from now fails, 1 being the next;
// 0 disarms. Calling again replaces the count.
inline void fail_allocation_at(long nth) noexcept { detail::allocations_left.store(nth, std::memory_order_relaxed); }
inline void fail_thread_start_at(long nth) noexcept {
    detail::thread_starts_left.store(nth, std::memory_order_relaxed);
}
// True while an armed fault has not fired yet.
inline bool allocation_armed() noexcept { return detail::allocations_left.load(std::memory_order_relaxed) > 0; }

// Called by the sites: an allocation throws std::bad_alloc, a thread start
// std::system_error with EAGAIN, when the armed count runs out.
inline void on_allocation() {
    if (detail::allocations_left.load(std::memory_order_relaxed) > 0 &&
        detail::allocations_left.fetch_sub(1, std::memory_order_relaxed) == 1)
        detail::fail_allocation();
}
inline void on_thread_start() {
    if (detail::thread_starts_left.load(std::memory_order_relaxed) > 0 &&
        detail::thread_starts_left.fetch_sub(1, std::memory_order_relaxed) == 1)
        detail::fail_thread_start();
}

}  // namespace vellox::fault
