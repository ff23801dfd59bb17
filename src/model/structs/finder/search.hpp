// Cell searches over a search set: an ordered sequence of entries, each with
// a coordinate and a shared cell record. A sheet's set is its cell map in
// row-major order; a list's set is its items in list order.
//
// Single-result scans return the match with the lowest position and list
// scans keep set order, however the pool splits the work.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/structs/cell.hpp"
#include "model/structs/finder/regex.hpp"
#include "model/sync/pool.hpp"
#include "model/sync/prefetch.hpp"
#include "model/utils/text.hpp"

namespace vellox {

// A set built from a list: coordinates read from the records when it was built.
struct ListEntry {
    Coordinate coord;
    CellRef cell;
    Coordinate coordinate() const noexcept { return coord; }
    CellRecord* record() const noexcept { return cell.get(); }
};
using ListSet = std::vector<ListEntry>;

// Calls f with the text form of the cell's value, read under the cell's lock.
// Text values are read in place; others are formatted into `buffer`.
template <class F>
decltype(auto) with_value_text(const CellRecord& c, std::string& buffer, F&& f) {
    ReadGuard g(c.lock);
    const CellValue& v = c.value();
    if (v.kind() == ValueKind::Text) return f(v.as_text());
    buffer.clear();
    v.append_text(buffer);
    return f(std::string_view(buffer));
}

template <class F>
decltype(auto) with_value_text(const CellRecord& c, F&& f) {
    std::string buffer;
    return with_value_text(c, buffer, std::forward<F>(f));
}

// A predicate may keep scratch state for the thread that runs it: local()
// gives the predicate one chunk of a scan uses.
template <class Pred>
auto localize(const Pred& pred) {
    if constexpr (requires(const Pred& p) { p.local(); }) return pred.local();
    else return pred;
}

// Sets whose entries sit in scattered memory fetch them ahead of use.
template <class Set>
concept Prefetching = requires(const Set& s, std::size_t n) { s.prefetch(n); };

template <class Set>
inline void prefetch(const Set& set, std::size_t i) noexcept {
    if constexpr (Prefetching<Set>) set.prefetch(i + kPrefetchDistance);
}

// Position of the first entry accepted by `pred`, or nullopt.
template <class Set, class Pred>
std::optional<std::size_t> first_index(const Set& set, Pred pred) {
    std::atomic<std::size_t> best{std::numeric_limits<std::size_t>::max()};
    parallel_chunks(set.size(), [&](std::size_t, std::size_t b, std::size_t e) {
        auto test = localize(pred);
        for (std::size_t i = b; i < e; ++i) {
            if (i > best.load(std::memory_order_relaxed)) return;  // an earlier chunk already won
            prefetch(set, i);
            if (test(set[i].coordinate(), *set[i].record())) {
                std::size_t cur = best.load(std::memory_order_relaxed);
                while (i < cur && !best.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {}
                return;
            }
        }
    });
    std::size_t b = best.load();
    if (b == std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return b;
}

template <class Set, class Pred>
CellRef first_match(const Set& set, Pred pred) {
    auto i = first_index(set, pred);
    return i ? CellRef(set[*i].record()) : CellRef();
}

// Every entry accepted by `pred`, mapped by `out(entry)`, in set order.
template <class Set, class Pred, class Out>
auto collect(const Set& set, Pred pred, Out out) {
    using T = decltype(out(set[0]));
    std::vector<std::vector<T>> parts(std::max<std::size_t>(1, pool_width() * 4));
    std::size_t chunks = parallel_chunks(set.size(), [&](std::size_t c, std::size_t b, std::size_t e) {
        auto& part = parts[c];
        auto test = localize(pred);
        for (std::size_t i = b; i < e; ++i) {
            prefetch(set, i);
            if (test(set[i].coordinate(), *set[i].record())) part.push_back(out(set[i]));
        }
    });
    if (chunks == 1) return std::move(parts[0]);
    std::size_t total = 0;
    for (std::size_t c = 0; c < chunks; ++c) total += parts[c].size();
    std::vector<T> all;
    all.reserve(total);
    for (std::size_t c = 0; c < chunks; ++c)
        for (auto& x : parts[c]) all.push_back(std::move(x));
    return all;
}

template <class Set, class Pred>
std::vector<CellRef> all_matches(const Set& set, Pred pred) {
    return collect(set, pred, [](const auto& e) { return CellRef(e.record()); });
}

// Predicates -----------------------------------------------------------------

// The trimmed text form equals the trimmed search text. Kinds whose text
// form cannot be the search text are passed over; booleans and Empty take
// the answer found once for their fixed texts.
struct TextEquals {
    std::string_view wanted;  // already trimmed
    uint8_t kinds = 0;        // bit per ValueKind whose text form could equal it
    bool empty_equals = false, true_equals = false, false_equals = false;
    std::string buffer = {};
    bool operator()(Coordinate, const CellRecord& c);
    TextEquals local() const { return TextEquals{wanted, kinds, empty_equals, true_equals, false_equals}; }

    // True when `t` trimmed equals `wanted`. Trimming only shortens a text,
    // and a text whose first and last bytes cannot belong to white space is
    // its own trimmed form: most texts are settled by their length and ends.
    bool trimmed_equals(std::string_view t) const noexcept {
        if (t.size() < wanted.size()) return false;
        if (t.size() == wanted.size()) return t == wanted;
        if (!may_start_space(static_cast<unsigned char>(t.front())) &&
            !may_end_space(static_cast<unsigned char>(t.back())))
            return false;
        return trim_white_space(t) == wanted;
    }

private:
    static bool ascii_space(unsigned char b) noexcept { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }
    // lead bytes of the white space characters: U+0085 and U+00A0 (C2),
    // U+1680 (E1), U+2000 to U+205F (E2), U+3000 (E3)
    static bool may_start_space(unsigned char b) noexcept {
        return ascii_space(b) || b == 0xC2 || (b >= 0xE1 && b <= 0xE3);
    }
    // a character of more than one byte ends in a continuation byte
    static bool may_end_space(unsigned char b) noexcept { return ascii_space(b) || b >= 0x80; }
};
TextEquals text_equals(std::string_view value);

namespace detail {
constexpr uint8_t kind_bit(ValueKind k) noexcept { return static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }
}  // namespace detail

inline bool TextEquals::operator()(Coordinate, const CellRecord& c) {
    ReadGuard g(c.lock);
    const CellValue& v = c.value();
    const ValueKind k = v.kind();
    if (!(kinds & detail::kind_bit(k))) return false;
    switch (k) {
        case ValueKind::Text: return trimmed_equals(v.as_text());
        case ValueKind::Empty: return empty_equals;
        case ValueKind::Bool: return v.as_bool() ? true_equals : false_equals;
        default: break;
    }
    buffer.clear();
    v.append_text(buffer);
    return trimmed_equals(buffer);
}

struct AtCoordinate {
    Coordinate at;
    bool operator()(Coordinate c, const CellRecord&) const noexcept { return c == at; }
};

struct RowsBetween {
    Row lo, hi;
    bool operator()(Coordinate c, const CellRecord&) const noexcept { return c.row >= lo && c.row <= hi; }
};

struct ColumnsBetween {
    Column lo, hi;
    bool operator()(Coordinate c, const CellRecord&) const noexcept { return c.column >= lo && c.column <= hi; }
};

// The pattern matches the text form of the value. Values whose text form is
// one of a few fixed texts (Empty, booleans, NaN and the infinities) take the
// answer found once for that text; the kinds whose text forms are made of a
// few bytes (numbers, date-times) are passed over whole when the pattern
// cannot match such a text, and are then never formatted.
struct Matches {
    explicit Matches(const Pattern& p);

    const Pattern& pattern;
    bool empty_matches, true_matches, false_matches;
    bool nan_matches, inf_matches, minus_inf_matches;
    bool integers_may_match, finite_numbers_may_match, date_times_may_match;

    struct Local {
        const Matches& m;
        Pattern::Matcher matcher;
        std::string buffer = {};
        bool operator()(Coordinate, const CellRecord& c);
    };
    Local local() const { return Local{*this, pattern.matcher()}; }
    bool operator()(Coordinate c, const CellRecord& r) const { return local()(c, r); }
};

inline bool Matches::Local::operator()(Coordinate, const CellRecord& c) {
    ReadGuard g(c.lock);
    const CellValue& v = c.value();
    switch (v.kind()) {
        case ValueKind::Text: return matcher.search(v.as_text());
        case ValueKind::Empty: return m.empty_matches;
        case ValueKind::Bool: return v.as_bool() ? m.true_matches : m.false_matches;
        case ValueKind::Integer:
            if (!m.integers_may_match) return false;
            break;
        case ValueKind::Number: {
            double d = v.as_number();
            if (std::isnan(d)) return m.nan_matches;
            if (std::isinf(d)) return d < 0 ? m.minus_inf_matches : m.inf_matches;
            if (!m.finite_numbers_may_match) return false;
            break;
        }
        case ValueKind::DateTime:
            if (!m.date_times_may_match) return false;
            break;
    }
    buffer.clear();
    v.append_text(buffer);
    return matcher.search(buffer);
}

// A match test behind a cheaper test on the coordinate, which runs first.
template <class Limit>
struct MatchesWhere {
    Matches matches;
    Limit limit;

    struct Local {
        Matches::Local test;
        Limit limit;
        bool operator()(Coordinate c, const CellRecord& r) { return limit(c) && test(c, r); }
    };
    Local local() const { return Local{matches.local(), limit}; }
};

// Text forms of the selected entries, in set order.
template <class Set, class Pred>
std::vector<std::string> values_where(const Set& set, Pred pred) {
    return collect(set, pred, [](const auto& e) {
        return with_value_text(*e.record(), [](std::string_view t) { return std::string(t); });
    });
}

// Block pass: on the calling thread, in set order; emits start and end cells
// alternately. Returns the positions emitted.
template <class Set>
std::vector<std::size_t> block_pass(const Set& set, const Pattern& before, const Pattern& after) {
    std::vector<std::size_t> emitted;
    bool open = false;
    const Matches starts(before), ends(after);
    auto b = starts.local(), a = ends.local();
    for (std::size_t i = 0; i < set.size(); ++i) {
        prefetch(set, i);
        // one of the two tests per cell: the one the state asks for
        auto& test = open ? a : b;
        if (test(set[i].coordinate(), *set[i].record())) {
            open = !open;
            emitted.push_back(i);
        }
    }
    return emitted;
}

// A view of a set from position `from` on.
template <class Set>
struct Suffix {
    const Set& set;
    std::size_t from;
    std::size_t size() const noexcept { return set.size() - from; }
    decltype(auto) operator[](std::size_t i) const noexcept { return set[from + i]; }
    void prefetch(std::size_t i) const noexcept {
        if constexpr (Prefetching<Set>) set.prefetch(from + i);
    }
};

// Whole rows between the first two block marks (from the first mark on when
// there is only one); nothing without a mark. Only the first two marks of
// the block pass count, and they are found by two parallel scans: the first
// start match, then the first end match after it.
template <class Set>
std::vector<CellRef> between_blocks(const Set& set, const Pattern& before, const Pattern& after) {
    auto start = first_index(set, Matches{before});
    if (!start) return {};
    Row lo = set[*start].coordinate().row;
    Row hi = std::numeric_limits<Row>::max();
    Suffix<Set> rest{set, *start + 1};
    if (auto end = first_index(rest, Matches{after})) hi = rest[*end].coordinate().row;
    return all_matches(set, RowsBetween{lo, hi});
}

}  // namespace vellox
