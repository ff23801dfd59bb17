// Intrusive shared ownership for records: one atomic count inside the record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vellox {

// Base of every shared record. The count starts at zero; Ref adopts it.
class Counted {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // True when the caller dropped the last reference.
    bool release() const noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    uint32_t use_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

protected:
    // A record made with references already counted (for example one for
    // the container that files it and one for the caller), before any other
    // thread can see it: a plain store instead of an atomic operation each.
    explicit Counted(uint32_t initial) noexcept : refs_(initial) {}
    ~Counted() = default;

private:
    mutable std::atomic<uint32_t> refs_{0};
};

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    explicit Ref(T* p) noexcept : p_(p) {
        if (p_) p_->retain();
    }
    Ref(const Ref& o) noexcept : p_(o.p_) {
        if (p_) p_->retain();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~Ref() { reset(); }

    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr); p && p->release()) delete p;
    }
    // Hands the reference to the caller, who must give it back through adopt().
    T* leak() noexcept { return std::exchange(p_, nullptr); }
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }

    T* get() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

}  // namespace vellox
