// The cell searches as the three surfaces offer them: Sheet methods,
// ReadableSheet methods and the functions of `readable` over a list. Each
// search is written once against a source of cells; the surfaces differ only
// in how the search set is made, whether the interpreter is released while
// the search runs, and the class of the cells returned.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings/handle.hpp"
#include "bindings/structs/readable/conversion.hpp"
#include "model/structs/finder/search.hpp"
#include "model/structs/sheet.hpp"
#include "model/utils/a1.hpp"

namespace vellox::py::search {

// A sheet's cells, row-major, under the sheet's read lock.
struct SheetSource {
    const SheetRecord& sheet;
    bool detach;
    Class result;

    template <class F>
    auto with_set(F f) const {
        auto work = [&] {
            ReadGuard g(sheet.lock);
            return f(sheet.ordered_locked());
        };
        return detach ? detached(work) : work();
    }
    // Coordinates on a sheet are map lookups.
    CellRef lookup(Coordinate c) const { return sheet.find_cell(c); }
};

// The items of a list, converted (or shared) before the search starts.
struct ListSource {
    ListSet set;
    Class result = Class::ReadableCell;

    template <class F>
    auto with_set(F f) const {
        return detached([&] { return f(set); });
    }
    CellRef lookup(Coordinate c) const {
        return with_set([&](const ListSet& s) { return first_match(s, AtCoordinate{c}); });
    }
};

inline PyObject* value_or_none(const CellRef& cell) {
    if (!cell) return Py_NewRef(Py_None);
    std::string text = with_value_text(*cell, [](std::string_view t) { return std::string(t); });
    return new_text(text);
}

inline PyObject* text_list(const std::vector<std::string>& values) {
    return new_list(values, [](const std::string& v) { return new_text(v); });
}

inline Coordinate parse_reference(const std::string& letter) {
    auto c = parse_a1(letter);
    if (!c) throw ValueFailure("'" + letter + "' is not a cell reference such as \"A1\"");
    return *c;
}

template <std::size_t N>
using Params = std::array<const char*, N>;

struct FindCellByStr {
    static constexpr const char* name = "find_cell_by_str";
    static constexpr Params<1> params{"value"};
    using Args = std::tuple<std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string value) {
        auto pred = text_equals(value);
        return wrap_or_none(src.result, src.with_set([&](const auto& set) { return first_match(set, pred); }));
    }
};

struct FindCellsByStr {
    static constexpr const char* name = "find_cells_by_str";
    static constexpr Params<1> params{"value"};
    using Args = std::tuple<std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string value) {
        auto pred = text_equals(value);
        return wrap_all(src.result, src.with_set([&](const auto& set) { return all_matches(set, pred); }));
    }
};

struct FindCellByCoords {
    static constexpr const char* name = "find_cell_by_coords";
    static constexpr Params<2> params{"row", "col"};
    using Args = std::tuple<Row, Column>;
    template <class S>
    static PyObject* run(const S& src, Row row, Column col) {
        return wrap_or_none(src.result, src.lookup({row, col}));
    }
};

struct FindValueByCoords {
    static constexpr const char* name = "find_value_by_coords";
    static constexpr Params<2> params{"row", "col"};
    using Args = std::tuple<Row, Column>;
    template <class S>
    static PyObject* run(const S& src, Row row, Column col) {
        return value_or_none(src.lookup({row, col}));
    }
};

struct FindCellByLetter {
    static constexpr const char* name = "find_cell_by_letter";
    static constexpr Params<1> params{"letter"};
    using Args = std::tuple<std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string letter) {
        return wrap_or_none(src.result, src.lookup(parse_reference(letter)));
    }
};

struct FindCellsRangeCols {
    static constexpr const char* name = "find_cells_range_cols";
    static constexpr Params<2> params{"start_col", "end_col"};
    using Args = std::tuple<Column, Column>;
    template <class S>
    static PyObject* run(const S& src, Column lo, Column hi) {
        return wrap_all(src.result, src.with_set([&](const auto& set) { return all_matches(set, ColumnsBetween{lo, hi}); }));
    }
};

struct FindCellsRangeRows {
    static constexpr const char* name = "find_cells_range_rows";
    static constexpr Params<2> params{"start_row", "end_row"};
    using Args = std::tuple<Row, Row>;
    template <class S>
    static PyObject* run(const S& src, Row lo, Row hi) {
        return wrap_all(src.result, src.with_set([&](const auto& set) { return all_matches(set, RowsBetween{lo, hi}); }));
    }
};

struct FindValuesByColRows {
    static constexpr const char* name = "find_values_by_col_rows";
    static constexpr Params<2> params{"col", "rows"};
    using Args = std::tuple<Column, std::vector<Row>>;
    template <class S>
    static PyObject* run(const S& src, Column col, std::vector<Row> rows) {
        std::sort(rows.begin(), rows.end());
        auto pred = [&](Coordinate c, const CellRecord&) {
            return c.column == col && std::binary_search(rows.begin(), rows.end(), c.row);
        };
        return text_list(src.with_set([&](const auto& set) { return values_where(set, pred); }));
    }
};

struct FindValuesByRowCols {
    static constexpr const char* name = "find_values_by_row_cols";
    static constexpr Params<2> params{"row", "cols"};
    using Args = std::tuple<Row, std::vector<Column>>;
    template <class S>
    static PyObject* run(const S& src, Row row, std::vector<Column> cols) {
        std::sort(cols.begin(), cols.end());
        auto pred = [&](Coordinate c, const CellRecord&) {
            return c.row == row && std::binary_search(cols.begin(), cols.end(), c.column);
        };
        return text_list(src.with_set([&](const auto& set) { return values_where(set, pred); }));
    }
};

struct FindCellByRegex {
    static constexpr const char* name = "find_cell_by_regex";
    static constexpr Params<1> params{"regex"};
    using Args = std::tuple<std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string regex) {
        return wrap_or_none(src.result, src.with_set([&](const auto& set) {
            Pattern p(regex, true);
            return first_match(set, Matches{p});
        }));
    }
};

struct FindCellsByRegex {
    static constexpr const char* name = "find_cells_by_regex";
    static constexpr Params<1> params{"regex"};
    using Args = std::tuple<std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string regex) {
        return wrap_all(src.result, src.with_set([&](const auto& set) {
            Pattern p(regex, true);
            return all_matches(set, Matches{p});
        }));
    }
};

struct FindCellsForRowsByRegex {
    static constexpr const char* name = "find_cells_for_rows_by_regex";
    static constexpr Params<2> params{"regex", "col_stop"};
    using Args = std::tuple<std::string, Column>;
    template <class S>
    static PyObject* run(const S& src, std::string regex, Column col_stop) {
        return wrap_all(src.result, src.with_set([&](const auto& set) {
            Pattern p(regex, true);
            auto limit = [col_stop](Coordinate c) { return c.column <= col_stop; };
            return all_matches(set, MatchesWhere<decltype(limit)>{Matches{p}, limit});
        }));
    }
};

struct FindCellsForColsByRegex {
    static constexpr const char* name = "find_cells_for_cols_by_regex";
    static constexpr Params<2> params{"regex", "row_stop"};
    using Args = std::tuple<std::string, Row>;
    template <class S>
    static PyObject* run(const S& src, std::string regex, Row row_stop) {
        return wrap_all(src.result, src.with_set([&](const auto& set) {
            Pattern p(regex, true);
            auto limit = [row_stop](Coordinate c) { return c.row <= row_stop; };
            return all_matches(set, MatchesWhere<decltype(limit)>{Matches{p}, limit});
        }));
    }
};

struct FindCellsMultiRegex {
    static constexpr const char* name = "find_cells_multi_regex";
    static constexpr Params<2> params{"before_regex", "after_regex"};
    using Args = std::tuple<std::string, std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string before, std::string after) {
        return wrap_all(src.result, src.with_set([&](const auto& set) {
            Pattern b(before, true);
            Pattern a(after, true);
            std::vector<CellRef> out;
            for (std::size_t i : block_pass(set, b, a)) out.emplace_back(set[i].record());
            return out;
        }));
    }
};

struct FindCellsBetweenRegex {
    static constexpr const char* name = "find_cells_between_regex";
    static constexpr Params<2> params{"before_regex", "after_regex"};
    using Args = std::tuple<std::string, std::string>;
    template <class S>
    static PyObject* run(const S& src, std::string before, std::string after) {
        return wrap_all(src.result, src.with_set([&](const auto& set) {
            Pattern b(before, true);
            Pattern a(after, true);
            return between_blocks(set, b, a);
        }));
    }
};

// A search as a method of Sheet (attached) or ReadableSheet (detached).
template <class S, Class Owner, Class Result, bool Detach>
PyObject* sheet_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const std::string full = std::string(class_name(Owner)) + "." + S::name + "()";
    static const Signature sig(full.c_str(), S::params, S::params.size());
    return method_as<SheetRecord, typename S::Args>(
        Owner, Borrow::Shared, sig, self, args, nargs, kwnames, [](Handle<SheetRecord>& h, auto&&... a) {
            SheetSource src{*h.record, Detach, Result};
            return S::run(src, std::move(a)...);
        });
}

// A search as a function of `readable` over the list `cells`.
template <class S>
PyObject* list_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const std::string full = std::string(S::name) + "()";
    static const auto names = [] {
        std::array<const char*, S::params.size() + 1> n{};
        std::copy(S::params.begin(), S::params.end(), n.begin());
        n[S::params.size()] = "cells";
        return n;
    }();
    static const Signature sig(full.c_str(), names, names.size());
    using All = decltype(std::tuple_cat(std::declval<typename S::Args>(), std::declval<std::tuple<ListArg>>()));
    return function_as<All>(sig, args, nargs, kwnames, [](auto&&... a) {
        auto all = std::forward_as_tuple(a...);
        ListArg cells = std::get<sizeof...(a) - 1>(all);
        ListSource src{list_search_set(cells.list)};
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return S::run(src, std::move(std::get<I>(all))...);
        }(std::make_index_sequence<sizeof...(a) - 1>{});
    });
}

#define VELLOX_SHEET_SEARCH(S, Owner, Result, Detach, doc) \
    {S::name, VELLOX_FASTCALL((search::sheet_method<S, Owner, Result, Detach>)), doc}

}  // namespace vellox::py::search
