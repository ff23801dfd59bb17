// The type registry and the borrow counter.
#include "bindings/handle.hpp"

#include <atomic>
#include <cstdint>

namespace vellox::py {
namespace {
// One type object per Class, indexed by the enum's value; each entry stays null until set_type
// fills it.
PyTypeObject* g_types[static_cast<int>(Class::Count)] = {};
// Counter value marking an exclusive borrow; every other nonzero value counts shared borrows.
constexpr uintptr_t kExclusive = ~uintptr_t{0};
}  // namespace

PyTypeObject* type_of(Class c) { return g_types[static_cast<int>(c)]; }
void set_type(Class c, PyTypeObject* type) { g_types[static_cast<int>(c)] = type; }

const char* class_name(Class c) {
    // The order must match the Class enum, since the enum value indexes this array.
    static constexpr const char* names[] = {"Service", "Book",   "Sheet",         "Cell",
                                            "Comment", "Finder", "ReadableSheet", "ReadableCell"};
    return names[static_cast<int>(c)];
}

BorrowGuard::BorrowGuard(std::atomic<uintptr_t>& counter, Borrow mode) : counter_(counter), mode_(mode) {
    if (mode == Borrow::None) return;
    uintptr_t cur = counter_.load(std::memory_order_relaxed);
    // An exclusive borrow succeeds only by swapping the counter from 0 to kExclusive; any other
    // value raises.
    if (mode == Borrow::Exclusive) {
        if (cur != 0 || !counter_.compare_exchange_strong(cur, kExclusive, std::memory_order_acquire))
            raise(PyExc_RuntimeError, "Already borrowed");
        return;
    }
    // A shared borrow retries its increment whenever another thread changed the counter, and
    // raises once it sees an exclusive borrow.
    do {
        if (cur == kExclusive) raise(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!counter_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
}

// Undoes what the constructor took. If the constructor raised, no destructor runs, so the counter
// is left as it was.
BorrowGuard::~BorrowGuard() {
    if (mode_ == Borrow::Exclusive) counter_.store(0, std::memory_order_release);
    else if (mode_ == Borrow::Shared) counter_.fetch_sub(1, std::memory_order_release);
}

}  // namespace vellox::py
