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
#include <vector>

#include "model/structs/cell.hpp"

namespace vellox {

// A random 64-bit seed, different for every call.
uint64_t fresh_seed();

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
    // Makes room for `count` entries in all, so that filling the map up to
    // that count moves no slot again.
    void reserve(std::size_t count);
    // Inserts a reference to `record`; the coordinate must not be present.
    void insert_new(Coordinate c, CellRecord* record);
    // Inserts a reference to `record` at `c`, dropping the record there before.
    void insert_or_replace(Coordinate c, CellRecord* record);
    // The record at `c`; when there is none, `make()` gives a new record
    // (a CellRef), which is inserted in the slot the search ended on.
    // Slots move only when a record is added.
    template <class Make>
    CellRecord* find_or_insert(Coordinate c, Make&& make) {
        if (slots_.empty()) grow();
        std::size_t i = index_of(c.key());
        for (; slots_[i].occupied(); i = next(i)) {
            const Slot& s = slots_[i];
            if (s.row == c.row && s.column == c.column) return s.record();
        }
        if (full()) {
            grow();
            for (i = index_of(c.key()); slots_[i].occupied(); i = next(i)) {}
        }
        CellRef fresh = make();
        Slot slot = make_slot(c, fresh.get());
        slots_[i] = slot;
        ++size_;
        return fresh.leak();  // the map keeps the reference
    }

    std::size_t slot_count() const noexcept { return slots_.size(); }
    const Slot& slot(std::size_t i) const noexcept { return slots_[i]; }
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_)
            if (s.occupied()) f(s.coordinate(), s.record());
    }

private:
    static Slot make_slot(Coordinate c, CellRecord* r);
    std::size_t index_of(uint64_t key) const noexcept;
    std::size_t next(std::size_t i) const noexcept { return i + 1 == slots_.size() ? 0 : i + 1; }
    // At most three quarters of the slots are used.
    bool full() const noexcept { return (size_ + 1) * 4 > slots_.size() * 3; }
    void grow();
    void place(const Slot& s) noexcept;

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    uint64_t seed_;
};

}  // namespace vellox
