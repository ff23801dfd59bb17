// Linear probing over a slot array at most 78% full.
#include "model/structs/cell_map.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model/sync/prefetch.hpp"

namespace vellox {
namespace {

constexpr std::size_t kMinSlots = 8;

}  // namespace

// A process-wide random base stepped by a counter.
uint64_t fresh_seed() {
    static const uint64_t base = [] {
        std::random_device rd;
        return (uint64_t{rd()} << 32) ^ rd();
    }();
    static std::atomic<uint64_t> counter{0};
    return mix_bits(base + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1));
}

void CellMap::address_too_wide() { throw std::runtime_error("record address does not fit the cell map"); }

CellMap::CellMap() : slots_(kMinSlots, Slot{}), seed_(fresh_seed()) {}

CellMap::CellMap(std::size_t entries) : slots_(slots_for(entries), Slot{}), seed_(fresh_seed()) {}

std::size_t CellMap::slots_for(std::size_t entries) noexcept {
    // the smallest count that keeps `entries` + 1 within the load limit
    return std::max(kMinSlots, ((entries + 1) * kLoadDen + kLoadNum - 1) / kLoadNum);
}

CellMap::~CellMap() { release_all(); }

namespace {

// Least-significant-digit radix sort of addresses, 11 bits a pass from bit
// 3 (records are 8-byte aligned), so that the counts stay in the first-level
// cache; a pass whose digit is the same for all is skipped (the records of
// one sheet mostly lie within some hundred megabytes).
void sort_addresses(std::vector<uintptr_t>& v, std::vector<uintptr_t>& tmp) {
    constexpr int kBits = 11;
    constexpr uintptr_t kMask = (uintptr_t{1} << kBits) - 1;
    uintptr_t all_or = 0, all_and = ~uintptr_t{0};
    for (uintptr_t p : v) {
        all_or |= p;
        all_and &= p;
    }
    const uintptr_t varying = all_or ^ all_and;
    uint32_t count[kMask + 2];
    for (int shift = 3; shift < 64; shift += kBits) {
        if (((varying >> shift) & kMask) == 0) continue;
        std::fill(std::begin(count), std::end(count), 0u);
        for (uintptr_t p : v) ++count[((p >> shift) & kMask) + 1];
        for (std::size_t d = 1; d <= kMask + 1; ++d) count[d] += count[d - 1];
        for (uintptr_t p : v) tmp[count[(p >> shift) & kMask]++] = p;
        v.swap(tmp);
    }
}

}  // namespace

// The block allocator hands out the block freed last first. Records freed in
// hash order would come back to the next sheet scattered over memory, and
// its scans, in row-major order, would miss the cache on each; freed from
// the highest address down, they come back in ascending order, as fresh
// memory would. (The pass over ascending addresses is also kinder to the
// cache than one in hash order.)
void CellMap::release_all() noexcept {
    constexpr std::size_t kSortFrom = 1024;
    if (size_ >= kSortFrom) {
        try {
            std::vector<uintptr_t> records, tmp(size_);
            records.reserve(size_);
            for (const Slot& s : slots_)
                if (s.occupied()) records.push_back(reinterpret_cast<uintptr_t>(s.record()));
            sort_addresses(records, tmp);
            tmp = {};
            constexpr std::size_t kAhead = 8;
            for (std::size_t k = records.size(); k-- > 0;) {
                if (k >= kAhead) prefetch_line(reinterpret_cast<const void*>(records[k - kAhead]));
                CellRef::adopt(reinterpret_cast<CellRecord*>(records[k]));
            }
            size_ = 0;  // the slots go with the map
            return;
        } catch (const std::bad_alloc&) {
            // no room to sort: in hash order then
        }
    }
    for (const Slot& s : slots_)
        if (s.occupied()) CellRef::adopt(s.record());  // drops the map's reference
    size_ = 0;
}

CellMap::CellMap(CellMap&& o) noexcept : slots_(std::move(o.slots_)), size_(std::exchange(o.size_, 0)), seed_(o.seed_) {
    o.slots_.clear();
}

CellMap& CellMap::operator=(CellMap&& o) noexcept {
    if (this != &o) {
        CellMap old(std::move(*this));
        slots_ = std::move(o.slots_);
        size_ = std::exchange(o.size_, 0);
        seed_ = o.seed_;
        o.slots_.clear();
    }
    return *this;
}

CellMap CellMap::clone_shared() const {
    CellMap copy;
    copy.slots_.assign(slots_.size(), Slot{});
    for (const Slot& s : slots_) {
        if (!s.occupied()) continue;
        s.record()->retain();
        copy.place(s);
        ++copy.size_;
    }
    return copy;
}

CellRecord* CellMap::find(Coordinate c) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = index_of(c.key());; i = next(i)) {
        const Slot& s = slots_[i];
        if (!s.occupied()) return nullptr;
        if (s.row == c.row && s.column == c.column) return s.record();
    }
}

void CellMap::place(const Slot& s) noexcept {
    std::size_t i = index_of(s.coordinate().key());
    while (slots_[i].occupied()) i = next(i);
    slots_[i] = s;
}

// The index of a hash is monotonic in the hash, so slots read in order land
// in the new array in nearly ascending order too: both arrays are walked
// about sequentially.
void CellMap::grow() {
    std::vector<Slot> old(std::max(slots_.size() + slots_.size() / 2, kMinSlots), Slot{});
    old.swap(slots_);
    Slot* const to = slots_.data();
    const std::size_t n = slots_.size();
    const uint64_t seed = seed_;
    for (const Slot& s : old) {
        if (!s.occupied()) continue;
        std::size_t i = index_in(s.coordinate().key(), seed, n);
        while (to[i].occupied()) i = i + 1 == n ? 0 : i + 1;
        to[i] = s;
    }
}

bool CellMap::full_for(std::size_t n) const noexcept { return (n + 1) * kLoadDen > slots_.size() * kLoadNum; }

void CellMap::reserve(std::size_t n) {
    std::size_t want = std::max((n + 1) * kLoadDen / kLoadNum + 1, kMinSlots);
    if (slots_.size() >= want) return;
    std::vector<Slot> old(want, Slot{});
    old.swap(slots_);
    for (const Slot& s : old)
        if (s.occupied()) place(s);
}

std::size_t CellMap::insert_batch(std::vector<std::pair<Coordinate, CellRef>>& entries,
                                  std::vector<uint32_t>* slot_of) {
    constexpr std::size_t kAhead = 16;
    if (full_for(size_ + entries.size())) {
        reserve(std::max(size_ + entries.size(), size_ + size_ / 2));
        if (slot_of) slot_of->clear();  // the slots recorded so far moved
    }
    const std::size_t n = entries.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) prefetch_line(&slots_[index_of(entries[k + kAhead].first.key())]);
        const Coordinate c = entries[k].first;
        std::size_t i = index_of(c.key());
        for (; slots_[i].occupied(); i = next(i)) {
            const Slot& s = slots_[i];
            if (s.row == c.row && s.column == c.column) return k;
        }
        slots_[i] = make_slot(c, entries[k].second.get());
        entries[k].second.leak();  // the map keeps the reference
        ++size_;
        if (slot_of) slot_of->push_back(static_cast<uint32_t>(i));
    }
    return n;
}

void CellMap::insert_new(Coordinate c, CellRecord* record) {
    Slot s = make_slot(c, record);
    if (full()) grow();
    record->retain();
    place(s);
    ++size_;
}

// One probe: the map grows first when one more entry would pass three
// quarters (even if the coordinate turns out to be present).
void CellMap::insert_or_replace(Coordinate c, CellRecord* record) {
    if (slots_.empty() || full()) grow();
    Slot fresh = make_slot(c, record);
    std::size_t i = index_of(c.key());
    for (; slots_[i].occupied(); i = next(i)) {
        Slot& s = slots_[i];
        if (s.row == c.row && s.column == c.column) {
            record->retain();
            CellRef::adopt(s.record());  // drops the reference to the old record
            s = fresh;
            return;
        }
    }
    record->retain();
    slots_[i] = fresh;
    ++size_;
}

}  // namespace vellox
