// The cell searches. Each is declared once, against a source of cells, and
// offered on three surfaces: as a Sheet method (live cells, run attached),
// as a ReadableSheet method (run detached from the interpreter) and as a
// function of `readable` over a list given as a last argument `cells`.
//
// Adding a search: declare it below and name it in `Searches`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/declare.hpp"
#include "bindings/structs/readable/conversion.hpp"
#include "model/structs/finder/search.hpp"
#include "model/structs/sheet.hpp"
#include "model/utils/a1.hpp"

namespace vellox::py::search {

// A sheet's cells, row-major, under the sheet's read lock.
struct SheetSource {
    // The sheet is held by reference and comes from the receiver's handle, so it must outlive this
    // source, which lives only for one call.
    const SheetRecord& sheet;
    // True only for a ReadableSheet receiver: Sheet methods run attached, ReadableSheet methods
    // release the interpreter.
    bool detach;

    template <class F>
    auto with_set(F f) const {
        // The read lock is taken inside work, so when detach is set it is acquired after the
        // interpreter is released; the ordered cells given to f are only read while the guard is
        // held.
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
    // Built by list_search_set in the Source constructor, while still attached: ReadableCell items
    // share their record and other items are converted into new ones.
    ListSet set;

    template <class F>
    auto with_set(F f) const {
        // List searches always run detached, whatever the caller, because the set belongs to this
        // source.
        return detached([&] { return f(set); });
    }
    // A list has no coordinate map, so a lookup is a linear first_match over the set, run detached
    // like the other searches; when several items share a coordinate, the one first_match picks is
    // returned.
    CellRef lookup(Coordinate c) const {
        return with_set([&](const ListSet& s) { return first_match(s, AtCoordinate{c}); });
    }
};

// Where a search runs, and the class of the cells it hands out.
class Source {
public:
    // The cells of the receiver of a sheet method.
    explicit Source(const This<SheetRecord>& self)
        : cells_(cell_class(self.cls)), source_(SheetSource{*self.handle.record, self.cls == Class::ReadableSheet}) {}
    // The items of the `cells` argument of a function.
    explicit Source(ListArg cells) : cells_(Class::ReadableCell), source_(ListSource{list_search_set(cells.list)}) {}

    template <class F>
    auto with_set(F f) const {
        // std::visit dispatches to the active source, and both sources return whatever f returns,
        // so each search body is written once for sheets and lists alike.
        return std::visit([&](const auto& s) { return s.with_set(f); }, source_);
    }
    CellRef lookup(Coordinate c) const {
        return std::visit([&](const auto& s) { return s.lookup(c); }, source_);
    }
    // cells_ is the receiver's cell class for methods and ReadableCell for functions, so the cells
    // handed out match their source.
    PyObject* cell_or_none(CellRef cell) const { return wrap_or_none(cells_, std::move(cell)); }
    PyObject* cells(const std::vector<CellRef>& cells) const { return wrap_all(cells_, cells); }

private:
    Class cells_;
    std::variant<SheetSource, ListSource> source_;
};

// A missing cell gives a new reference to None; otherwise the text is copied into a std::string so
// that it outlives the with_value_text callback before new_text builds the str.
inline PyObject* value_or_none(const CellRef& cell) {
    if (!cell) return Py_NewRef(Py_None);
    std::string text = with_value_text(*cell, [](std::string_view t) { return std::string(t); });
    return new_text(text);
}

inline PyObject* text_list(const std::vector<std::string>& values) {
    return new_list(values, [](const std::string& v) { return new_text(v); });
}

// A text that parse_a1 rejects raises ValueFailure with the text quoted in the message.
inline Coordinate parse_reference(const std::string& letter) {
    auto c = parse_a1(letter);
    if (!c) throw ValueFailure("'" + letter + "' is not a cell reference such as \"A1\"");
    return *c;
}

// Where a search is offered: everywhere, or only on the readable side
// (ReadableSheet methods and `readable` functions).
enum Surfaces : unsigned { kReadable, kEverywhere };

// A search: where it is offered, and its declaration.
template <class Body>
struct Search {
    // kReadable searches become only ReadableSheet methods and `readable` functions; kEverywhere
    // ones also become Sheet methods through SheetForms.
    Surfaces surfaces;
    Def<Body> decl;
};

template <class Body>
constexpr Search<Body> search(Surfaces surfaces, const char* name, ParamList params, const char* returns,
                              const char* doc, Body body) {
    // The name, parameters, return text and doc are given once here; Forms re-declares them for
    // the method form and for the function form.
    return {surfaces, def(name, params, returns, doc, body)};
}

// The searches ---------------------------------------------------------------------

constexpr auto find_cell_by_coords =
    search(kReadable, "find_cell_by_coords", {"row", "col"}, "{cell} | None", "The cell at (row, col), or None.",
           [](const Source& src, Row row, Column col) { return src.cell_or_none(src.lookup({row, col})); });

constexpr auto find_value_by_coords = search(
    kEverywhere, "find_value_by_coords", {"row", "col"}, "str | None", "The text of the value at (row, col), or None.",
    [](const Source& src, Row row, Column col) { return value_or_none(src.lookup({row, col})); });

constexpr auto find_cell_by_regex =
    search(kEverywhere, "find_cell_by_regex", {"regex"}, "{cell} | None",
           "The first cell whose value the pattern finds, or None.", [](const Source& src, std::string regex) {
               // The Pattern is compiled inside with_set, so for ReadableSheet receivers and lists
               // a pattern is compiled and matched after the interpreter is released.
               return src.cell_or_none(src.with_set([&](const auto& set) {
                   Pattern p(regex, true);
                   return first_match(set, Matches{p});
               }));
           });

constexpr auto find_cell_by_str =
    search(kEverywhere, "find_cell_by_str", {"value"}, "{cell} | None",
           "The first cell whose value is the text, or None.", [](const Source& src, std::string value) {
               // The predicate is built once, outside with_set, and is only read by the search.
               auto pred = text_equals(value);
               return src.cell_or_none(src.with_set([&](const auto& set) { return first_match(set, pred); }));
           });

// parse_reference runs before lookup, so a bad reference raises before any cell is looked at; for
// a list, the items have already been converted by Source.
constexpr auto find_cell_by_letter =
    search(kEverywhere, "find_cell_by_letter", {"letter"}, "{cell} | None", "The cell at an A1 reference, or None.",
           [](const Source& src, std::string letter) { return src.cell_or_none(src.lookup(parse_reference(letter))); });

constexpr auto find_cells_by_regex =
    search(kEverywhere, "find_cells_by_regex", {"regex"}, "list[{cell}]", "The cells whose value the pattern finds.",
           [](const Source& src, std::string regex) {
               return src.cells(src.with_set([&](const auto& set) {
                   Pattern p(regex, true);
                   return all_matches(set, Matches{p});
               }));
           });

constexpr auto find_cells_by_str =
    search(kEverywhere, "find_cells_by_str", {"value"}, "list[{cell}]", "The cells whose value is the text.",
           [](const Source& src, std::string value) {
               auto pred = text_equals(value);
               return src.cells(src.with_set([&](const auto& set) { return all_matches(set, pred); }));
           });

// A pattern search over the cells that `keep` lets through.
template <class Keep>
PyObject* matches_where(const Source& src, const std::string& regex, Keep keep) {
    // MatchesWhere keeps a cell only when keep accepts its coordinate and the pattern finds its
    // value, so one pass does both the filtering and the matching.
    return src.cells(src.with_set([&](const auto& set) {
        Pattern p(regex, true);
        return all_matches(set, MatchesWhere<Keep>{Matches{p}, keep});
    }));
}

constexpr auto find_cells_for_rows_by_regex =
    search(kEverywhere, "find_cells_for_rows_by_regex", {"regex", "col_stop"}, "list[{cell}]",
           "The cells up to column col_stop whose value the pattern finds.",
           [](const Source& src, std::string regex, Column col_stop) {
               // col_stop is inclusive: with col_stop 3, a match in column 3 is kept and a match
               // in column 4 is dropped.
               return matches_where(src, regex, [col_stop](Coordinate c) { return c.column <= col_stop; });
           });

constexpr auto find_cells_for_cols_by_regex =
    search(kEverywhere, "find_cells_for_cols_by_regex", {"regex", "row_stop"}, "list[{cell}]",
           "The cells up to row row_stop whose value the pattern finds.",
           [](const Source& src, std::string regex, Row row_stop) {
               return matches_where(src, regex, [row_stop](Coordinate c) { return c.row <= row_stop; });
           });

constexpr auto find_cells_multi_regex =
    search(kEverywhere, "find_cells_multi_regex", {"before_regex", "after_regex"}, "list[{cell}]",
           "The marks of the blocks, in turn: a before_regex match, then the next after_regex match.",
           [](const Source& src, std::string before, std::string after) {
               return src.cells(src.with_set([&](const auto& set) {
                   Pattern b(before, true);
                   Pattern a(after, true);
                   std::vector<CellRef> out;
                   // block_pass yields positions into set, and set[i].record() gives the cell at
                   // each position, so the marks come out in set order.
                   for (std::size_t i : block_pass(set, b, a)) out.emplace_back(set[i].record());
                   return out;
               }));
           });

constexpr auto find_cells_between_regex =
    search(kEverywhere, "find_cells_between_regex", {"before_regex", "after_regex"}, "list[{cell}]",
           "The cells of the rows from the first before_regex match to the next after_regex match.",
           [](const Source& src, std::string before, std::string after) {
               return src.cells(src.with_set([&](const auto& set) {
                   Pattern b(before, true);
                   Pattern a(after, true);
                   return between_blocks(set, b, a);
               }));
           });

constexpr auto find_cells_range_rows =
    search(kEverywhere, "find_cells_range_rows", {"start_row", "end_row"}, "list[{cell}]",
           "The cells of rows start_row to end_row.", [](const Source& src, Row lo, Row hi) {
               // No pattern is compiled here; RowsBetween is given the bounds exactly as the
               // caller passed them.
               return src.cells(src.with_set([&](const auto& set) { return all_matches(set, RowsBetween{lo, hi}); }));
           });

constexpr auto find_cells_range_cols = search(
    kEverywhere, "find_cells_range_cols", {"start_col", "end_col"}, "list[{cell}]",
    "The cells of columns start_col to end_col.", [](const Source& src, Column lo, Column hi) {
        return src.cells(src.with_set([&](const auto& set) { return all_matches(set, ColumnsBetween{lo, hi}); }));
    });

// The texts of the values of the cells on one line (`on_line`) whose
// position along it (`along`) is one of `positions`.
template <class T, class OnLine, class Along>
PyObject* values_at(const Source& src, std::vector<T> positions, OnLine on_line, Along along) {
    // positions is a by-value copy, so sorting it leaves the caller's list alone and lets pred use
    // binary_search; listing a position twice does not change what pred returns.
    std::sort(positions.begin(), positions.end());
    // Only the coordinate decides; the record argument is ignored.
    auto pred = [&](Coordinate c, const CellRecord&) {
        return on_line(c) && std::binary_search(positions.begin(), positions.end(), along(c));
    };
    return text_list(src.with_set([&](const auto& set) { return values_where(set, pred); }));
}

constexpr auto find_values_by_col_rows = search(
    kReadable, "find_values_by_col_rows", {"col", "rows"}, "list[str]",
    "The texts of the values of column col in the rows.", [](const Source& src, Column col, std::vector<Row> rows) {
        // For example, col 2 with rows [5, 1, 5] sorts to [1, 5, 5]: cells (1, 2) and (5, 2) pass,
        // while (5, 3) fails on_line.
        return values_at(
            src, std::move(rows), [col](Coordinate c) { return c.column == col; }, [](Coordinate c) { return c.row; });
    });

constexpr auto find_values_by_row_cols = search(
    kReadable, "find_values_by_row_cols", {"row", "cols"}, "list[str]",
    "The texts of the values of row row in the columns.", [](const Source& src, Row row, std::vector<Column> cols) {
        return values_at(
            src, std::move(cols), [row](Coordinate c) { return c.row == row; }, [](Coordinate c) { return c.column; });
    });

// The three surfaces of a search ------------------------------------------------------

constexpr ParamList with_cells(ParamList p) {
    // with_cells puts `cells` after the search's own parameters, matching the function lambda's
    // (A... a, ListArg cells) order, so the call is find_cell_by_coords(row, col, cells).
    if (p.count == kMaxParams) throw "a search has at most kMaxParams - 1 parameters";  // a compile error
    p.names[p.count++] = "cells";
    return p;
}

// A... must be the body's parameters after its leading Source, because both forms pass a Source
// first and then a... unchanged.
template <const auto& S, class Params = ParamsOf<std::remove_cvref_t<decltype(S.decl.body)>, true>>
struct Forms;
template <const auto& S, class... A>
struct Forms<S, std::tuple<A...>> {
    // A Source is built per call from self; its cls decides both the cell class handed out and
    // whether the search detaches.
    static constexpr auto method =
        def(S.decl.name, S.decl.params, S.decl.returns, S.decl.doc,
            [](This<SheetRecord> self, A... a) { return S.decl.body(Source(self), std::move(a)...); });
    // Source(cells) converts the whole list, attached, before the body runs, so a bad item raises
    // before any search.
    static constexpr auto function =
        def(S.decl.name, with_cells(S.decl.params), S.decl.returns, S.decl.doc,
            [](A... a, ListArg cells) { return S.decl.body(Source(cells), std::move(a)...); });
};

// When Keep is false, the list is left unchanged.
template <class List, const auto& D, bool Keep>
struct Append {
    using type = List;
};
template <const auto&... Ds, const auto& D>
struct Append<Decls<Ds...>, D, true> {
    using type = Decls<Ds..., D>;
};

// The method forms of the searches offered on Sheet.
template <class List, const auto&... S>
struct SheetForms {
    using type = List;
};
// The recursion walks the searches in order and appends the method form only for kEverywhere ones;
// it stops at the primary template once the pack is empty.
template <class List, const auto& First, const auto&... Rest>
struct SheetForms<List, First, Rest...>
    : SheetForms<typename Append<List, Forms<First>::method, First.surfaces == kEverywhere>::type, Rest...> {};

// The searches, in the order of `readable.__all__`.
template <const auto&... S>
struct SearchList {
    using sheet_methods = typename SheetForms<Decls<>, S...>::type;
    using readable_sheet_methods = Decls<Forms<S>::method...>;
    using functions = Decls<Forms<S>::function...>;
};

using Searches =
    SearchList<find_cell_by_coords, find_value_by_coords, find_cell_by_regex, find_cell_by_str, find_cell_by_letter,
               find_cells_by_regex, find_cells_by_str, find_cells_for_rows_by_regex, find_cells_for_cols_by_regex,
               find_cells_multi_regex, find_cells_between_regex, find_cells_range_rows, find_cells_range_cols,
               find_values_by_col_rows, find_values_by_row_cols>;

}  // namespace vellox::py::search
