// The cell store of a sheet: an open-addressing hash map from coordinate to
// a shared cell record, with a random seed of its own.
//
// A slot packs the row, the column and a 48-bit record pointer into 12 bytes
// (user-space pointers on x86-64 and AArch64 fit 48 bits). The slot array
// grows by half (not double) and a hash is mapped onto it by a multiply, so
// that a large sheet never sits in an array barely more than a third full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/structs/cell.hpp"

namespace vellox {

// A random 64-bit seed, different for every call.
uint64_t fresh_seed();

// The finalizer of SplitMix64: every bit of the result depends on every bit
// of the key.
inline uint64_t mix_bits(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

class CellMap {
public:
    struct Slot {
        uint32_t row;
        uint16_t column;
#if defined(VELLOX_PLAIN_ALLOC)
        // Sanitizer builds keep the whole pointer: LeakSanitizer finds the
        // records it references only in this form.
        CellRecord* ptr;

        bool occupied() const noexcept { return ptr != nullptr; }
        CellRecord* record() const noexcept { return ptr; }
#else
        uint16_t ptr_high;
        uint32_t ptr_low;

        bool occupied() const noexcept { return ptr_high | ptr_low; }
        CellRecord* record() const noexcept {
            return reinterpret_cast<CellRecord*>((uint64_t{ptr_high} << 32) | ptr_low);
        }
#endif
        Coordinate coordinate() const noexcept { return {row, column}; }
    };
#if !defined(VELLOX_PLAIN_ALLOC)
    static_assert(sizeof(Slot) == 12);
#endif

    CellMap();
    // An empty map that takes `entries` insertions without growing.
    explicit CellMap(std::size_t entries);
    ~CellMap();
    CellMap(CellMap&& o) noexcept;
    CellMap& operator=(CellMap&& o) noexcept;
    CellMap(const CellMap&) = delete;
    CellMap& operator=(const CellMap&) = delete;

    // A new map (new seed) whose entries share this map's records.
    CellMap clone_shared() const;

    std::size_t size() const noexcept { return size_; }
    uint64_t seed() const noexcept { return seed_; }
    CellRecord* find(Coordinate c) const noexcept;
    // Inserts a reference to `record`; the coordinate must not be present.
    void insert_new(Coordinate c, CellRecord* record);
    // Inserts a reference to `record` at `c`, dropping the record there before.
    void insert_or_replace(Coordinate c, CellRecord* record);
    // The record at `c` and false; when there is none, `make()` gives a new
    // record that carries a reference for the map (a raw pointer), which is
    // inserted in the slot the search ended on, and true. `make` may throw;
    // the map is unchanged then. Slots move only when a record is added.
    template <class Make>
    std::pair<CellRecord*, bool> find_or_insert(Coordinate c, Make&& make) {
        if (slots_.empty()) grow();
        const uint64_t key = c.key();
        std::size_t i = index_of(key);
        for (; slots_[i].occupied(); i = next(i)) {
            const Slot& s = slots_[i];
            if (s.row == c.row && s.column == c.column) return {s.record(), false};
        }
        if (full()) {
            grow();
            for (i = index_of(key); slots_[i].occupied(); i = next(i)) {}
        }
        CellRecord* fresh = make();
        slots_[i] = make_slot(c, fresh);
        ++size_;
        return {fresh, true};
    }

    // Room for `n` entries in all, so that inserting up to that many grows
    // nothing.
    void reserve(std::size_t n);
    // Inserts the entries in order, taking over their references, until one
    // names a coordinate already present: returns that entry's position (its
    // reference and those after it stay with the caller), or the count when
    // all went in. `slot_of` gets the slot of each entry inserted (and is
    // cleared when the map has to grow, since slots move then). The slots
    // of the entries ahead are fetched early: the slot array of a large
    // sheet is far bigger than the processor's caches.
    std::size_t insert_batch(std::vector<std::pair<Coordinate, CellRef>>& entries, std::vector<uint32_t>* slot_of);

    std::size_t slot_count() const noexcept { return slots_.size(); }
    const Slot& slot(std::size_t i) const noexcept { return slots_[i]; }
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_)
            if (s.occupied()) f(s.coordinate(), s.record());
    }

private:
    static Slot make_slot(Coordinate c, CellRecord* r) {
#if defined(VELLOX_PLAIN_ALLOC)
        return {c.row, c.column, r};
#else
        auto p = reinterpret_cast<uint64_t>(r);
        if (p >> 48) address_too_wide();
        return {c.row, c.column, static_cast<uint16_t>(p >> 32), static_cast<uint32_t>(p)};
#endif
    }
    [[noreturn]] static void address_too_wide();
    // the high half of hash x size: an index in [0, size) for any size
    static std::size_t index_in(uint64_t key, uint64_t seed, std::size_t size) noexcept {
        // __extension__: GCC's 128-bit integer, without -Wpedantic's warning
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::size_t>((static_cast<Wide>(mix_bits(key ^ seed)) * size) >> 64);
    }
    std::size_t index_of(uint64_t key) const noexcept { return index_in(key, seed_, slots_.size()); }
    // Drops the map's references, the records at the highest addresses
    // first; for the destructor: the slots are left as they were.
    void release_all() noexcept;
    std::size_t next(std::size_t i) const noexcept { return i + 1 == slots_.size() ? 0 : i + 1; }
    // At most 78% of the slots are used: just after growing by half the
    // array is then 52% full, 23 bytes of slots per entry at worst.
    static constexpr std::size_t kLoadNum = 39, kLoadDen = 50;
    bool full() const noexcept { return (size_ + 1) * kLoadDen > slots_.size() * kLoadNum; }
    static std::size_t slots_for(std::size_t entries) noexcept;
    bool full_for(std::size_t n) const noexcept;  // n entries would pass the load limit
    void grow();
    void place(const Slot& s) noexcept;

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    uint64_t seed_;
};

}  // namespace vellox
