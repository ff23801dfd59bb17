// Linear probing over a slot array at most three quarters full.
#include "model/structs/cell_map.hpp"

#include <atomic>
#include <random>
#include <stdexcept>

namespace vellox {
namespace {

constexpr std::size_t kMinSlots = 8;

uint64_t mix(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace

// A process-wide random base stepped by a counter.
uint64_t fresh_seed() {
    static const uint64_t base = [] {
        std::random_device rd;
        return (uint64_t{rd()} << 32) ^ rd();
    }();
    static std::atomic<uint64_t> counter{0};
    return mix(base + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1));
}

CellMap::Slot CellMap::make_slot(Coordinate c, CellRecord* r) {
#if defined(VELLOX_PLAIN_ALLOC)
    return {c.row, c.column, r};
#else
    auto p = reinterpret_cast<uint64_t>(r);
    if (p >> 48) throw std::runtime_error("record address does not fit the cell map");
    return {c.row, c.column, static_cast<uint16_t>(p >> 32), static_cast<uint32_t>(p)};
#endif
}

CellMap::CellMap() : slots_(kMinSlots, Slot{}), seed_(fresh_seed()) {}

CellMap::~CellMap() {
    for (const Slot& s : slots_)
        if (s.occupied()) CellRef::adopt(s.record());  // drops the map's reference
}

CellMap::CellMap(CellMap&& o) noexcept
    : slots_(std::move(o.slots_)), size_(std::exchange(o.size_, 0)), seed_(o.seed_) {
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

std::size_t CellMap::index_of(uint64_t key) const noexcept {
    // the high half of hash x size: an index in [0, size) for any size
    // __extension__: GCC's 128-bit integer, without -Wpedantic's warning
    __extension__ using Wide = unsigned __int128;
    auto wide = static_cast<Wide>(mix(key ^ seed_)) * slots_.size();
    return static_cast<std::size_t>(wide >> 64);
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

void CellMap::grow() {
    std::vector<Slot> old(std::max(slots_.size() + slots_.size() / 2, kMinSlots), Slot{});
    old.swap(slots_);
    for (const Slot& s : old)
        if (s.occupied()) place(s);
}

void CellMap::reserve(std::size_t count) {
    std::size_t want = count + count / 3 + 1;  // at most three quarters used
    if (want <= slots_.size()) return;
    std::vector<Slot> old(want, Slot{});
    old.swap(slots_);
    for (const Slot& s : old)
        if (s.occupied()) place(s);
}

void CellMap::insert_new(Coordinate c, CellRecord* record) {
    Slot s = make_slot(c, record);
    if (full()) grow();
    record->retain();
    place(s);
    ++size_;
}

void CellMap::insert_or_replace(Coordinate c, CellRecord* record) {
    for (std::size_t i = index_of(c.key()); slots_[i].occupied(); i = next(i)) {
        Slot& s = slots_[i];
        if (s.row == c.row && s.column == c.column) {
            Slot fresh = make_slot(c, record);
            record->retain();
            CellRef::adopt(s.record());  // drops the reference to the old record
            s = fresh;
            return;
        }
    }
    insert_new(c, record);
}

}  // namespace vellox
