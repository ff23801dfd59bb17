// The .xlsx reader: package relationships, workbook, shared strings, styles
// and worksheets streamed from the zip reader through expat, with DOCTYPE
// and entity declarations refused. Cells take the values that a conversion
// of the usual Python reading gives them: numbers in date formats become
// date-times, formulas keep their text with a leading "=", shared formulas
// are written out for every cell, cells covered by a merged range (but its
// first) are dropped.
#include "model/xlsx/xlsx_reader.hpp"

#include <expat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/sync/pool.hpp"

namespace vellox::xlsx {
namespace {

// 1048576 (2^20) is the highest row number the grid allows. Row attributes, cell references and
// merged ranges past it make the part fail.
constexpr Row kMaxRow = 1048576;
// 16384 (2^14) is the highest column. It also sizes the Fenwick tree in covered_by_merges, which
// needs one slot past the last column.
constexpr Column kMaxColumn = 16384;

// --------------------------------------------------------------------------
// expat, element by element

// The local part of a possibly prefixed name.
std::string_view local(const char* name) {
    // The start moves past every ':' it meets, so the last colon decides: "x:sheetData" gives
    // "sheetData", and a name with no colon is returned whole.
    const char* start = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':') start = p + 1;
    return std::string_view(start, static_cast<std::size_t>(p - start));
}

// expat passes attributes as a null-terminated array of name, value pairs, hence the step of two.
// The name is compared whole, prefix included. The result is nullptr when the attribute is absent.
const char* attribute(const char** attrs, std::string_view name) {
    for (; *attrs; attrs += 2)
        if (name == attrs[0]) return attrs[1];
    return nullptr;
}

// The relationship id attribute, whatever prefix it carries.
const char* rel_id_attribute(const char** attrs) {
    // The name must be longer than ":id", so "r:id" or any other prefix matches but a bare "id"
    // does not. The first match in document order wins.
    for (; *attrs; attrs += 2) {
        std::string_view n(attrs[0]);
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id") return attrs[1];
    }
    return nullptr;
}

// Feeds a member through expat into a handler with start(name, attrs),
// end(name) and text(data, size); the handler's exceptions pass through.
template <class Handler>
class XmlRun {
public:
    // Holds references to the archive and the handler, so both must outlive run().
    XmlRun(const ZipArchive& zip, std::string part, Handler& handler)
        : zip_(zip), part_(std::move(part)), h_(handler) {}

    void run() {
        // With no encoding forced, expat follows the part's own XML declaration or byte-order
        // mark.
        XML_Parser p = XML_ParserCreate(nullptr);  // the encoding the part declares
        if (!p) throw std::bad_alloc();
        // The guard frees the parser on every way out of run(), including exceptions thrown by
        // zip_.read or feed.
        struct Free {
            XML_Parser p;
            ~Free() { XML_ParserFree(p); }
        } guard{p};
        parser_ = p;
        XML_SetUserData(p, this);
        // Callbacks reach this object through the user data set just above, and the handler
        // through h_.
        XML_SetElementHandler(p, &XmlRun::on_start, &XmlRun::on_end);
        XML_SetCharacterDataHandler(p, &XmlRun::on_text);
        // A DOCTYPE or entity declaration only marks the run refused and stops the parser. feed
        // turns that into the failure message.
        XML_SetStartDoctypeDeclHandler(p, &XmlRun::on_doctype);
        XML_SetEntityDeclHandler(p, &XmlRun::on_entity);
        // The member arrives in pieces, each fed as non-final. The empty final call below lets
        // expat report a document that ends unclosed.
        zip_.read(part_, [&](const char* data, std::size_t n) { feed(data, n, false); });
        feed("", 0, true);
    }

private:
    void feed(const char* data, std::size_t n, bool final) {
        // A non-OK status has three causes, checked in order. A stored handler exception comes
        // first, because after XML_StopParser expat's own error code would only say the parse was
        // aborted.
        if (XML_Parse(parser_, data, static_cast<int>(n), final) == XML_STATUS_OK) return;
        if (error_) std::rethrow_exception(error_);
        // A refused declaration is reported in place of the generic error expat gives for a parser
        // stopped by on_doctype.
        if (refused_) zip_.fail(part_, "DOCTYPE and entity declarations are not accepted");
        zip_.fail(part_, std::string("XML error at line ") + std::to_string(line_number()) + ": " +
                             XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    // Newer expat (2.9 in Debian sid) deprecates this call in favour of a
    // 64-bit one that Debian 12's expat 2.5 lacks; a line number for a
    // message needs no more than this one gives.
    unsigned long long line_number() const {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // This is the line where expat stopped, used only in the failure message.
        return XML_GetCurrentLineNumber(parser_);
#pragma GCC diagnostic pop
    }
    template <class F>
    static void guarded(void* self, F&& f) {
        // Every callback goes through here, so a handler exception is stored rather than thrown
        // through expat's C frames.
        auto* r = static_cast<XmlRun*>(self);
        // Once an error is stored, any further callbacks expat still delivers before stopping are
        // ignored, so the handler sees no events after its failure.
        if (r->error_) return;
        try {
            f(*r);
        } catch (...) {
            r->error_ = std::current_exception();
            // XML_FALSE makes the stop final rather than resumable, so XML_Parse returns an error
            // status and feed rethrows the stored exception.
            XML_StopParser(r->parser_, XML_FALSE);
        }
    }
    static void on_start(void* self, const XML_Char* name, const XML_Char** attrs) {
        guarded(self, [&](XmlRun& r) { r.h_.start(local(name), attrs); });
    }
    static void on_end(void* self, const XML_Char* name) {
        guarded(self, [&](XmlRun& r) { r.h_.end(local(name)); });
    }
    static void on_text(void* self, const XML_Char* s, int len) {
        guarded(self, [&](XmlRun& r) { r.h_.text(s, static_cast<std::size_t>(len)); });
    }
    // expat's DOCTYPE callback signature. Only the fact that a declaration appeared matters, not
    // its content.
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* r = static_cast<XmlRun*>(self);
        r->refused_ = true;
        XML_StopParser(r->parser_, XML_FALSE);
    }
    static void on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
        // An entity declaration is refused the same way, by sharing the DOCTYPE path.
        on_doctype(self, nullptr, nullptr, nullptr, 0);
    }

    const ZipArchive& zip_;
    std::string part_;
    Handler& h_;
    // Set only inside run(), while the parser exists. The callbacks use it to stop parsing.
    XML_Parser parser_ = nullptr;
    std::exception_ptr error_;
    bool refused_ = false;
};

template <class Handler>
void parse_xml(const ZipArchive& zip, const std::string& part, Handler& handler) {
    // The run object lives on this stack frame, so the parser never outlives the call.
    XmlRun<Handler> run(zip, part, handler);
    run.run();
}

// --------------------------------------------------------------------------
// package structure

// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml";
// an absolute target starts at the root; "." and ".." are resolved.
std::string resolve(std::string_view source_part, std::string_view target) {
    // base stays empty for an absolute target, or for a source part without '/'. The package-level
    // source "" is such a case, so "xl/workbook.xml" resolves as written.
    std::string base;
    if (!target.empty() && target[0] == '/') {
        target.remove_prefix(1);
    } else {
        std::size_t slash = source_part.rfind('/');
        if (slash != std::string_view::npos) base = std::string(source_part.substr(0, slash));
    }
    std::vector<std::string> parts;
    // Splits on '/'. Empty and "." segments are dropped, and ".." removes the previous segment, or
    // nothing at the root. Example: base "xl" with target "../docProps/app.xml" gives [xl], then
    // [], then "docProps/app.xml".
    auto push = [&](std::string_view path) {
        std::size_t i = 0;
        // "<=" also handles the segment after the last slash. An empty path yields one empty
        // segment, which is skipped.
        while (i <= path.size()) {
            std::size_t j = path.find('/', i);
            if (j == std::string_view::npos) j = path.size();
            std::string_view seg = path.substr(i, j - i);
            if (seg == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!seg.empty() && seg != ".") {
                parts.emplace_back(seg);
            }
            i = j + 1;
        }
    };
    push(base);
    push(target);
    std::string out;
    for (const auto& s : parts) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string rels_of(std::string_view part) {
    std::size_t slash = part.rfind('/');
    // A part in the root, such as the package source "", maps to "_rels/.rels", the package's own
    // relationships.
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

struct Relationship {
    // Only the last segment of the type URI is kept, so lookups compare short names and ignore the
    // namespace in front.
    std::string type;  // the last segment of the type URI: "worksheet", "sharedStrings"
    std::string target;
};

struct RelsHandler {
    std::string source;
    std::unordered_map<std::string, Relationship> by_id;
    void start(std::string_view name, const char** attrs) {
        if (name != "Relationship") return;
        const char* id = attribute(attrs, "Id");
        const char* type = attribute(attrs, "Type");
        const char* target = attribute(attrs, "Target");
        const char* mode = attribute(attrs, "TargetMode");
        // External targets and entries missing Id or Target are skipped, so only parts inside the
        // zip are ever resolved.
        if (!id || !target || (mode && std::string_view(mode) == "External")) return;
        // A missing Type gives an empty type, which matches none of the names that read_workbook
        // looks for.
        std::string_view t = type ? type : "";
        std::size_t slash = t.rfind('/');
        // emplace keeps the first entry when an Id repeats. The target is resolved against the
        // source part, not the rels part.
        by_id.emplace(id, Relationship{std::string(slash == std::string_view::npos ? t : t.substr(slash + 1)),
                                       resolve(source, target)});
    }
    void end(std::string_view) {}
    void text(const char*, std::size_t) {}
};

std::unordered_map<std::string, Relationship> read_rels(const ZipArchive& zip, const std::string& source) {
    RelsHandler h{source, {}};
    std::string part = rels_of(source);
    // A part without a relationships member yields an empty map rather than a failure.
    if (zip.contains(part)) parse_xml(zip, part, h);
    return std::move(h.by_id);
}

struct SheetEntry {
    std::string name;
    std::string state;
    std::string rel_id;
};

struct WorkbookHandler {
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    void start(std::string_view name, const char** attrs) {
        if (name == "sheet") {
            const char* n = attribute(attrs, "name");
            const char* s = attribute(attrs, "state");
            const char* id = rel_id_attribute(attrs);
            // A missing state reads as "visible". A missing name or id becomes empty, and an empty
            // id then fails the relationship lookup in read_workbook.
            sheets.push_back({n ? n : "", s ? s : "visible", id ? id : ""});
        } else if (name == "workbookPr") {
            const char* d = attribute(attrs, "date1904");
            // Only "1" or "true" select the 1904 system; any other value leaves the 1900 one. If
            // workbookPr appears twice, the later one decides.
            date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
        }
    }
    void end(std::string_view) {}
    void text(const char*, std::size_t) {}
};

// --------------------------------------------------------------------------
// rich text: <si> and <is> hold a plain <t>, runs <r><t>, and phonetic runs
// <rPh><t> that are not part of the text; the plain text comes first.

struct TextCollector {
    // Plain text and run text are gathered apart, so content() puts the plain <t> first whatever
    // their order in the XML.
    std::string plain, runs;
    bool in_plain = false, in_run_t = false;
    // The collector is fed only the elements opened inside the container. depth 2 is therefore a
    // child of a run or of a phonetic run.
    int depth = 0;          // inside the container: 1 for its direct children
    bool in_run = false;
    void reset() {
        plain.clear();
        runs.clear();
        in_plain = in_run_t = in_run = false;
        depth = 0;
    }
    void start(std::string_view name) {
        ++depth;
        // Only direct children count. A <t> inside <rPh> sits at depth 2 with in_run false, so
        // phonetic text is never collected.
        if (depth == 1 && name == "t") {
            // If a container holds several plain <t> children, each one restarts the text, so the
            // last one wins.
            plain.clear();  // the last plain text counts
            in_plain = true;
        } else if (depth == 1 && name == "r") {
            in_run = true;
        } else if (depth == 2 && in_run && name == "t") {
            in_run_t = true;
        }
    }
    void end() {
        // Closing a direct child ends both plain text and run. Closing a depth-2 element ends a
        // run's <t>.
        if (depth == 1) in_plain = in_run = false;
        if (depth == 2) in_run_t = false;
        --depth;
    }
    void text(const char* s, std::size_t n) {
        // Text outside a plain or run <t>, such as whitespace between children, is dropped.
        if (in_plain) plain.append(s, n);
        else if (in_run_t) runs.append(s, n);
    }
    std::string content() const { return plain + runs; }
};

struct SharedStringsHandler {
    std::vector<std::string> strings;
    TextCollector tc;
    bool in_si = false;
    void start(std::string_view name, const char**) {
        // Once inside <si>, every start is the collector's. A nested "si" is not treated as a new
        // string.
        if (in_si) tc.start(name);
        else if (name == "si") {
            in_si = true;
            tc.reset();
        }
    }
    void end(std::string_view) {
        if (!in_si) return;
        // The end at depth 0 is the <si> itself, which stores the string. Each <si> thus adds
        // exactly one entry, and its position is the index a cell of type "s" refers to.
        if (tc.depth > 0) {
            tc.end();
            return;
        }
        in_si = false;
        strings.push_back(tc.content());
    }
    void text(const char* s, std::size_t n) {
        // Text outside any <si>, such as whitespace between entries, is ignored.
        if (in_si) tc.text(s, n);
    }
};

// --------------------------------------------------------------------------
// styles: the number format of each cell format, as date / elapsed flags

const char* builtin_format(unsigned id) {
    // These are the built-in number format ids with a fixed code. Ids not listed return nullptr,
    // and flags() leaves such formats unflagged unless a custom numFmt defines them.
    switch (id) {
        case 0: return "General";
        case 1: return "0";
        case 2: return "0.00";
        case 3: return "#,##0";
        case 4: return "#,##0.00";
        case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
        case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
        case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
        case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
        case 9: return "0%";
        case 10: return "0.00%";
        case 11: return "0.00E+00";
        case 12: return "# ?/?";
        case 13: return "# ?\?/??";
        case 14: return "mm-dd-yy";
        case 15: return "d-mmm-yy";
        case 16: return "d-mmm";
        case 17: return "mmm-yy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "h:mm";
        case 21: return "h:mm:ss";
        case 22: return "m/d/yy h:mm";
        case 37: return "#,##0_);(#,##0)";
        case 38: return "#,##0_);[Red](#,##0)";
        case 39: return "#,##0.00_);(#,##0.00)";
        case 40: return "#,##0.00_);[Red](#,##0.00)";
        case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
        case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
        case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
        case 44: return "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"??_)_(@_)";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        case 47: return "mmss.0";
        case 48: return "##0.0E+0";
        case 49: return "@";
        default: return nullptr;
    }
}

// Bit flags per cell format. kElapsed is tested only where kDate is set too.
enum : uint8_t { kDate = 1, kElapsed = 2 };

struct StylesHandler {
    std::unordered_map<unsigned, std::string> custom;
    std::vector<unsigned> xf_formats;
    bool in_cell_xfs = false;
    int xf_depth = 0;
    // A missing or non-numeric attribute reads as 0: from_chars leaves v untouched on failure, and
    // parsing stops at the first non-digit.
    static unsigned number(const char* s) {
        unsigned v = 0;
        if (s) std::from_chars(s, s + std::char_traits<char>::length(s), v);
        return v;
    }
    void start(std::string_view name, const char** attrs) {
        if (name == "numFmt") {
            const char* code = attribute(attrs, "formatCode");
            // A later numFmt with the same id replaces the earlier one. A missing formatCode
            // stores an empty code, which flags as neither date nor elapsed.
            custom[number(attribute(attrs, "numFmtId"))] = code ? code : "";
        } else if (name == "cellXfs") {
            in_cell_xfs = true;
        } else if (in_cell_xfs && name == "xf") {
            xf_formats.push_back(number(attribute(attrs, "numFmtId")));
        }
    }
    void end(std::string_view name) {
        if (name == "cellXfs") in_cell_xfs = false;
    }
    void text(const char*, std::size_t) {}

    // The result is indexed by cell style. A custom code takes precedence over the built-in one of
    // the same id.
    std::vector<uint8_t> flags() const {
        std::vector<uint8_t> out(xf_formats.size(), 0);
        for (std::size_t i = 0; i < xf_formats.size(); ++i) {
            std::string_view fmt;
            auto it = custom.find(xf_formats[i]);
            if (it != custom.end()) {
                fmt = it->second;
            } else if (const char* b = builtin_format(xf_formats[i])) {
                fmt = b;
            } else {
                // An id with neither a custom nor a built-in code keeps flags 0, so its cells read
                // as plain numbers.
                continue;
            }
            if (is_date_format(fmt)) out[i] |= kDate;
            if (is_elapsed_format(fmt)) out[i] |= kElapsed;
        }
        return out;
    }
};

// --------------------------------------------------------------------------
// dates: serial numbers to the text a Python datetime, time or timedelta
// prints, which the value parse then reads

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is shifted to begin in March, so the leap day falls at the end of the computed
    // year. Check: (1970, 1, 1) gives era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, so era counts whole 400-year cycles of 146097 days.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    // Maps March through February to 0 through 11 and counts days from March 1 with the 153/5
    // month-length pattern: March gives 0, April 31.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, which puts day 0 at the Unix epoch.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // The inverse of days_from_civil. Shifting by the same 719468 restarts the count at
    // 0000-03-01.
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    // The divisions by 1460, 36524 and 146096 remove the leap days, so dividing by 365 gives the
    // year within the era.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March start: January and February belong to the next civil year.
    y += m <= 2;
}

void append_2(std::string& out, int64_t v) {
    // Writes exactly two digits, so it expects values from 0 to 99. Hours, minutes and seconds
    // here stay within that.
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// "HH:MM:SS" with ".ffffff" when there are microseconds.
void append_clock(std::string& out, int64_t seconds_of_day, int64_t micro, bool pad_hours) {
    // Splits a seconds count into clock fields. Callers pass seconds below 86400, so h runs from 0
    // to 23.
    int64_t h = seconds_of_day / 3600, mi = seconds_of_day / 60 % 60, s = seconds_of_day % 60;
    // Dates and times pad the hour ("09:05:00"), while elapsed times print it bare ("9:05:00").
    if (pad_hours) append_2(out, h);
    else out += std::to_string(h);
    out += ':';
    append_2(out, mi);
    out += ':';
    append_2(out, s);
    if (micro) {
        char buf[32];
        // The fraction is printed as six digits only when non-zero. Callers pass whole
        // milliseconds times 1000, so it always ends in "000".
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micro));
        out += buf;
    }
}

// Python's round() of a double to an integer: halves to even.
double round_even(double x) { return std::nearbyint(x); }

// A serial date as a date-time (or a time of day for 0 <= v < 1), or false
// when it falls outside years 1 to 9999.
bool serial_to_text(double v, bool mac_epoch, std::string& out) {
    // NaN and infinities have no date, so such cells fall back to "#VALUE!" in number_cell.
    if (!std::isfinite(v)) return false;
    double day = std::floor(v);
    double fraction = v - day;
    // The fraction is rounded to whole milliseconds, halves to even. The result runs from 0 to
    // 86400000, reaching the top only when the fraction rounds up to a full day.
    double ms = round_even(fraction * 86400.0 * 1000.0);
    int64_t ms_i = static_cast<int64_t>(ms);  // 0 to 86400000
    // A fraction that rounds to a full day carries into the next date, with a clock of 00:00:00.
    int64_t extra_days = ms_i / 86400000;
    int64_t ms_rest = ms_i % 86400000;
    // A value in [0, 1) is a time with no date. For example, 0.5 gives "12:00:00", unless it
    // rounds up to a whole day.
    if (v >= 0 && v < 1 && extra_days == 0) {
        append_clock(out, ms_rest / 1000, ms_rest % 1000 * 1000, true);
        return true;
    }
    // The 1900 system counts a 1900-02-29 that never existed as serial 60. Serials 1 to 59 are
    // moved one day later so that, from the 1899-12-30 epoch, serial 1 lands on 1900-01-01 while
    // serial 61 (1900-03-01) needs no shift.
    if (v > 0 && v < 60 && !mac_epoch) day += 1;
    // The bound keeps the int64 conversion and the day arithmetic well within range. The year
    // check below does the real limiting.
    if (std::fabs(day) > 1e9) return false;
    int64_t epoch = mac_epoch ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    int64_t z = epoch + static_cast<int64_t>(day) + extra_days;
    int64_t y;
    unsigned m, d;
    civil_from_days(z, y, m, d);
    // Outside years 1 to 9999 there is no text, and number_cell stores "#VALUE!" instead.
    if (y < 1 || y > 9999) return false;
    char buf[48];
    // Four-digit year, then month and day padded to two digits, then a space before the clock that
    // follows.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u ", static_cast<long long>(y), m, d);
    out += buf;
    append_clock(out, ms_rest / 1000, ms_rest % 1000 * 1000, true);
    return true;
}

// A serial number of days as an elapsed time: "[D day[s], ]H:MM:SS[.ffffff]",
// kept to milliseconds; false beyond what a timedelta holds.
bool elapsed_to_text(double v, std::string& out) {
    // 999999999 days is the most a timedelta holds. Beyond it, or for NaN or infinity, the caller
    // stores "#VALUE!".
    if (!std::isfinite(v) || std::fabs(v) >= 999999999.0) return false;
    // microseconds, halves to even, as a timedelta built from float days;
    // whole days kept apart where the count would not fit 64 bits
    double whole = std::fabs(v) >= 1e8 ? std::floor(v) : 0.0;
    auto us = static_cast<int64_t>(round_even((v - whole) * 86400e6));
    // Floor division, so the microsecond remainder is always from 0 to 999999. For example,
    // -1500000 us gives secs -2 and micro 500000.
    int64_t secs = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    int64_t micro = us - secs * 1000000;
    if (micro) {
        int64_t q = micro / 1000, r = micro % 1000;
        // Rounds to milliseconds, halves to even on the millisecond digit: 1500 us becomes 2000
        // and 2500 us also becomes 2000.
        if (r > 500 || (r == 500 && (q & 1))) ++q;
        micro = q * 1000;
        // Rounding up from 999.5 ms carries a whole second, so the clock never shows 1000 ms.
        if (micro == 1000000) {
            ++secs;
            micro = 0;
        }
    }
    // Floor division again, so the clock part is never negative. For example, -1 second gives days
    // -1 and rest 86399, printed "-1 day, 23:59:59"; 1.5 days gives "1 day, 12:00:00".
    int64_t days = static_cast<int64_t>(whole) + (secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400));
    int64_t rest = secs - (days - static_cast<int64_t>(whole)) * 86400;
    // Zero days prints only the clock, so 0.25 gives "6:00:00".
    if (days) {
        out += std::to_string(days);
        out += (days == 1 || days == -1) ? " day, " : " days, ";
    }
    append_clock(out, rest, micro, false);
    return true;
}

// --------------------------------------------------------------------------
// worksheets

enum class CellType : uint8_t { N, S, B, Str, InlineStr, E, D, Other };

CellType cell_type(std::string_view t) {
    // The codes are the cell t attribute values. Anything else becomes Other, and its raw text is
    // kept as its own data-type code.
    static constexpr std::pair<std::string_view, CellType> kTypes[] = {{"n", CellType::N},
                                                                       {"s", CellType::S},
                                                                       {"b", CellType::B},
                                                                       {"str", CellType::Str},
                                                                       {"inlineStr", CellType::InlineStr},
                                                                       {"e", CellType::E},
                                                                       {"d", CellType::D}};
    for (const auto& [name, type] : kTypes)
        if (t == name) return type;
    return CellType::Other;
}

// "AB12" or "$AB$12" -> (12, 28); false for anything else.
bool parse_reference(std::string_view s, Row& row, uint32_t& column) {
    std::size_t i = 0;
    // A '$' may precede the letters and another the digits, so absolute references parse like
    // relative ones.
    if (i < s.size() && s[i] == '$') ++i;
    uint32_t col = 0;
    std::size_t letters = 0;
    // Up to four letters are read only so that a fourth one can be seen and rejected below. "AB"
    // gives 1*26+2 = 28, and lowercase letters are accepted.
    while (i < s.size() && letters < 4) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<uint32_t>(c - 'A' + 1);
        ++i;
        ++letters;
    }
    // At most three letters are allowed. "ABCD1" fails, as does a reference without letters.
    if (letters == 0 || letters > 3) return false;
    if (i < s.size() && s[i] == '$') ++i;
    uint64_t r = 0;
    std::size_t digits = 0;
    // At most 12 digits are read. A thirteenth stops the loop short of the end, so the check below
    // fails.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 12; ++i, ++digits)
        r = r * 10 + static_cast<uint64_t>(s[i] - '0');
    if (digits == 0 || i != s.size()) return false;
    // Large rows are clamped into Row rather than wrapped, so the grid checks of the callers still
    // reject them.
    row = static_cast<Row>(std::min<uint64_t>(r, UINT32_MAX));
    column = col;
    return true;
}

struct SheetContext {
    // Points at the flags vector that read_workbook owns. Every sheet parser reads it, and none
    // writes it.
    const std::vector<uint8_t>* style_flags;
    bool mac_epoch;
};

// A cell as parsed, before its record exists: records are made afterwards,
// on several threads, once the shared strings are read too.
struct CellDesc {
    // Tells make_cell how to read payload: Text, Parse and Formula point into the arena, Shared is
    // a string index, and the rest hold the value itself.
    enum Kind : uint8_t { Shared, Text, Parse, Integer, Number, Bool, Formula };
    Row row;
    Column column;
    Kind kind;
    // Indexes the chunk's codes list. The first six entries are the fixed kS to kE codes.
    uint8_t code;      // index into the sheet's data-type codes
    uint32_t style;
    uint32_t size;     // of the text in the arena
    uint64_t payload;  // arena offset, shared string index, integer, double bits or bool
};
// Kept at 24 bytes, since every cell of every sheet waits in a chunk as one of these.
static_assert(sizeof(CellDesc) == 24);

// A run of parsed cells of one sheet, with the texts they refer to and the
// data-type codes known when it was cut.
struct Chunk {
    std::size_t sheet = 0;
    std::vector<CellDesc> cells;
    std::string arena;
    // The list as it was when this chunk was cut. Codes added later go into a new list, so indices
    // in this chunk stay valid.
    std::shared_ptr<const std::vector<std::string>> codes;
    // Non-zero only on a sheet's first chunk, because flush takes it with std::exchange and leaves
    // 0.
    std::size_t expected = 0;  // the sheet's likely cell count, on its first chunk
};

// Cells per chunk. push and push_text flush when it is reached, which bounds the memory held
// before the builder takes over.
inline constexpr std::size_t kChunkCells = 16384;
// The most cells a sheet's map is sized for before they are read.
inline constexpr std::size_t kMaxReserve = std::size_t{1} << 20;

// Thrown into a parse that is no longer wanted: another part failed.
struct Cancelled {};

// Streams one worksheet: tracks element depth, the current row and column, and the children of the
// open <c>. It turns each finished cell into a CellDesc and hands off full chunks through emit_
// while it keeps parsing. Merged ranges are collected on the side for read_workbook.
class SheetHandler {
public:
    using Emit = std::function<void(Chunk&&)>;
    // emit runs on the parsing thread. In read_workbook it is Pipeline::put, which may throw
    // Cancelled into the parse.
    SheetHandler(const ZipArchive& zip, std::string part, const SheetContext& ctx, std::size_t sheet, Emit emit)
        : zip_(zip), part_(std::move(part)), ctx_(ctx), sheet_(sheet), emit_(std::move(emit)) {}

    // Read by read_workbook after the parse, once the parser is done with it.
    std::vector<MergedRange> merges;
    const std::string& part() const noexcept { return part_; }

    // Hands the cells parsed since the last call on.
    void flush() {
        // No cells means no chunk, so a sheet without cells sends nothing, and its expected size
        // is never handed on.
        if (cells.empty()) return;
        // The buffers move into the chunk. The clear calls below give the moved-from members a
        // known empty state before they are reused.
        Chunk c{sheet_, std::move(cells), std::move(arena), codes_, std::exchange(expected_, 0)};
        cells.clear();
        arena.clear();
        cells.reserve(kChunkCells);
        emit_(std::move(c));
    }

    void start(std::string_view name, const char** attrs) {
        ++depth_;
        if (in_cell_) {
            // depth relative to the <c> element: 1 means a direct child. Only v, f and is are
            // recognised there, and only the first of each.
            int d = depth_ - cell_depth_;
            if (in_is_) {
                tc_.start(name);
                return;
            }
            if (d == 1) {
                // A second <v> is ignored because seen_v_ stays set. Its text goes nowhere, since
                // in_v_ is false.
                if (name == "v" && !seen_v_) {
                    seen_v_ = in_v_ = true;
                } else if (name == "f" && !has_f_) {
                    has_f_ = in_f_ = true;
                    // The t and si attributes mark a shared formula and its group id, which
                    // formula_text uses.
                    const char* t = attribute(attrs, "t");
                    f_type_ = t ? t : "";
                    const char* si = attribute(attrs, "si");
                    f_si_ = si ? si : "";
                } else if (name == "is" && !seen_is_) {
                    seen_is_ = in_is_ = true;
                    tc_.reset();
                }
            }
            return;
        }
        if (name == "c") {
            begin_cell(attrs);
        } else if (name == "row") {
            const char* r = attribute(attrs, "r");
            if (r) {
                std::string_view rs(r);
                uint64_t v = 0;
                auto res = std::from_chars(rs.data(), rs.data() + rs.size(), v);
                // An explicit row number must be a whole decimal from 1 to kMaxRow. Anything else
                // makes the part fail.
                if (res.ec != std::errc() || res.ptr != rs.data() + rs.size() || v == 0 || v > kMaxRow)
                    zip_.fail(part_, "row number '" + std::string(rs) + "' is outside the grid");
                row_ = static_cast<Row>(v);
            } else {
                // A row without r follows the previous row. The first such row in a sheet is row
                // 1.
                ++row_;
            }
            // Resetting the column lets cells without references count from column 1 in every row.
            column_ = 0;
        } else if (name == "mergeCell") {
            const char* ref = attribute(attrs, "ref");
            if (ref) add_merge(ref);
        } else if (name == "dimension") {
            // the stated extent sizes the cell map; a cell takes at least 16
            // bytes of XML, which caps it, and so does kMaxReserve (the map
            // grows past it as cells come: a stated extent is no promise)
            const char* ref = attribute(attrs, "ref");
            std::string_view r = ref ? ref : "";
            std::size_t colon = r.find(':');
            Row r1 = 0, r2 = 0;
            uint32_t c1 = 0, c2 = 0;
            if (colon != std::string_view::npos && parse_reference(r.substr(0, colon), r1, c1) &&
                parse_reference(r.substr(colon + 1), r2, c2) && r2 >= r1 && c2 >= c1) {
                // For example, "A1:C10" gives 10 rows times 3 columns, an area of 30. The uint64
                // product cannot overflow for values parse_reference returns.
                uint64_t area = uint64_t{r2 - r1 + 1} * (c2 - c1 + 1);
                // Uses the smallest of three limits: the area, the part's declared size over 16
                // bytes per cell, and kMaxReserve.
                expected_ =
                    static_cast<std::size_t>(std::min({area, zip_.declared_size(part_) / 16, uint64_t{kMaxReserve}}));
            }
        }
    }

    void end(std::string_view) {
        // Inside a cell, the innermost open construct closes first: the inline-string collector,
        // then v, then f. Only an end at the cell's own depth finishes the cell.
        if (in_cell_) {
            if (in_is_) {
                // Depth 0 in the collector means this end is the <is> element itself.
                if (tc_.depth > 0) tc_.end();
                else in_is_ = false;
            } else if (in_v_) {
                in_v_ = false;
            } else if (in_f_) {
                in_f_ = false;
            } else if (depth_ == cell_depth_) {
                finish_cell();
                in_cell_ = false;
            }
        }
        --depth_;
    }

    void text(const char* s, std::size_t n) {
        // Text outside cells, such as whitespace between rows, is dropped.
        if (!in_cell_) return;
        if (in_is_) tc_.text(s, n);
        else if (in_v_) v_.append(s, n);
        else if (in_f_) f_.append(s, n);
    }

private:
    void begin_cell(const char** attrs) {
        in_cell_ = true;
        // The cell's depth is remembered, so its end tag can be told apart from the ends of its
        // children.
        cell_depth_ = depth_;
        // Every per-cell flag and buffer is reset, so nothing carries over from the previous cell.
        seen_v_ = in_v_ = has_f_ = in_f_ = seen_is_ = in_is_ = false;
        v_.clear();
        f_.clear();
        const char* r = nullptr;
        const char* s = nullptr;
        const char* t = nullptr;
        for (const char** a = attrs; *a; a += 2) {
            const char* n = a[0];
            // Only one-letter attribute names are examined. Prefixed or longer names can never be
            // taken for r, s or t.
            if (n[0] && !n[1]) {
                if (n[0] == 'r') r = a[1];
                else if (n[0] == 's') s = a[1];
                else if (n[0] == 't') t = a[1];
            }
        }
        // With an explicit reference, column_ follows it, so a later cell without r takes the next
        // column.
        if (r && *r) {
            uint32_t col = 0;
            Row row = 0;
            if (!parse_reference(r, row, col)) zip_.fail(part_, "cell reference '" + std::string(r) + "' is not valid");
            cell_row_ = row;
            cell_col_ = col;
            column_ = col;
        } else {
            // Without a reference the cell takes the current row and the next column. For example,
            // in row 3, a cell after one at "B3" lands in column 3.
            cell_row_ = row_;
            cell_col_ = ++column_;
        }
        // Both paths are checked against the grid. The row is 0 when no row element came before,
        // and clamped rows exceed kMaxRow.
        if (cell_row_ == 0 || cell_row_ > kMaxRow || cell_col_ == 0 || cell_col_ > kMaxColumn)
            zip_.fail(part_, "a cell lies outside the grid (row " + std::to_string(cell_row_) + ", column " +
                                 std::to_string(cell_col_) + ")");
        style_ = 0;
        if (s && *s) {
            std::string_view sv(s);
            // The style must be a whole unsigned decimal. A missing or empty s means style 0.
            auto res = std::from_chars(sv.data(), sv.data() + sv.size(), style_);
            if (res.ec != std::errc() || res.ptr != sv.data() + sv.size())
                zip_.fail(part_, "style index '" + std::string(sv) + "' is not a number");
        }
        // A missing t means "n", the number type.
        type_text_ = t ? t : "n";
        type_ = cell_type(type_text_);
    }

    // [[noreturn]] lets the callers in finish_cell go on as if the value were valid.
    [[noreturn]] void bad_value(std::string_view what) const {
        zip_.fail(part_,
                  "cell " + std::to_string(cell_row_) + ":" + std::to_string(cell_col_) + ": " + std::string(what));
    }

    void finish_cell() {
        Coordinate at{cell_row_, static_cast<Column>(cell_col_)};
        // A formula wins over any cached <v>: the cell keeps only its formula text, with code "f".
        if (has_f_) {
            push_text(at, CellDesc::Formula, kF, formula_text());
            return;
        }
        if (type_ == CellType::InlineStr) {
            // An inline-string cell without <is> gives no cell at all. Its <v>, if any, is not
            // read.
            if (!seen_is_) return;
            push_text(at, CellDesc::Text, kS, tc_.content());
            return;
        }
        if (v_.empty()) return;  // no value (or an empty one): no cell
        switch (type_) {
            case CellType::N: number_cell(at); return;
            case CellType::S: {
                uint32_t idx = 0;
                auto res = std::from_chars(v_.data(), v_.data() + v_.size(), idx);
                if (res.ec != std::errc() || res.ptr != v_.data() + v_.size())
                    bad_value("shared string index '" + v_ + "' is not valid");
                push(at, CellDesc::Shared, kS, idx);
                return;
            }
            case CellType::B: {
                int64_t n = 0;
                auto res = std::from_chars(v_.data(), v_.data() + v_.size(), n);
                if (res.ec != std::errc() || res.ptr != v_.data() + v_.size())
                    bad_value("boolean '" + v_ + "' is not 0 or 1");
                // Any whole number is accepted, and non-zero means true. For example, "2" reads as
                // true.
                push(at, CellDesc::Bool, kB, n != 0);
                return;
            }
            case CellType::Str: push_text(at, CellDesc::Text, kS, v_); return;
            case CellType::D: {
                // ISO 8601 "YYYY-MM-DDTHH:MM:SS[.fff][Z]" in the date-time form
                std::string t = v_;
                // Turns the ISO form into the "date time" form with a space, the one
                // parse_date_time reads, by dropping a trailing Z and replacing the T.
                if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
                if (std::size_t tpos = t.find('T'); tpos != std::string::npos) t[tpos] = ' ';
                push_text(at, CellDesc::Parse, kD, t);
                return;
            }
            case CellType::E:
            case CellType::Other:
            // Errors and unknown types keep their raw t text as the data-type code. Their value
            // goes through parse_value later.
            case CellType::InlineStr: push_text(at, CellDesc::Parse, code_index(type_text_), v_); return;
        }
    }

    // These indices match the order of the initial codes_ list below, so the fixed codes need no
    // lookup.
    static constexpr uint8_t kS = 0, kN = 1, kB = 2, kD = 3, kF = 4, kE = 5;

    uint8_t code_index(std::string_view code) {
        const std::vector<std::string>& codes = *codes_;
        // A linear search, since a sheet has few distinct codes.
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == code) return static_cast<uint8_t>(i);
        // code is a uint8_t, so a sheet can hold at most 256 distinct codes.
        if (codes.size() == 256) bad_value("too many kinds of cell type");
        // a new list: chunks handed on keep the one they were cut with
        auto grown = std::make_shared<std::vector<std::string>>(codes);
        grown->emplace_back(code);
        codes_ = std::move(grown);
        return static_cast<uint8_t>(codes_->size() - 1);
    }

    void push(Coordinate at, CellDesc::Kind kind, uint8_t code, uint64_t payload) {
        // Uses the style of the cell being finished, set in begin_cell.
        cells.push_back(CellDesc{at.row, at.column, kind, code, style_, 0, payload});
        if (cells.size() >= kChunkCells) flush();
    }

    void push_text(Coordinate at, CellDesc::Kind kind, uint8_t code, std::string_view text) {
        if (text.size() > UINT32_MAX) bad_value("text too long");
        // payload is the arena offset before the append, and size the length. make_cell rebuilds
        // the text from these two.
        cells.push_back(
            CellDesc{at.row, at.column, kind, code, style_, static_cast<uint32_t>(text.size()), arena.size()});
        arena += text;
        if (cells.size() >= kChunkCells) flush();
    }

    void push_number(Coordinate at, double d) {
        uint64_t bits;
        // The double is stored by its bits in the 64-bit payload. make_cell copies them back with
        // memcpy.
        std::memcpy(&bits, &d, sizeof bits);
        push(at, CellDesc::Number, kN, bits);
    }

    // A number: an integer text stays an integer, anything with ".", "e" or
    // "E" is a double; in a date format it becomes a date-time text.
    void number_cell(Coordinate at) {
        // Any '.', 'e' or 'E' marks a double, so "1e3" and "2.0" read as floats and "42" as an
        // integer.
        bool is_float = v_.find_first_of(".eE") != std::string::npos;
        double d = 0;
        int64_t i = 0;
        bool big = false;
        if (is_float) {
            // from_chars does not accept a leading '+', so it is skipped. The full end check below
            // still rejects any trailing junk.
            const char* first = v_.data() + (v_[0] == '+' ? 1 : 0);
            auto res = std::from_chars(first, v_.data() + v_.size(), d);
            if (res.ptr != v_.data() + v_.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range))
                bad_value("number '" + v_ + "' is not valid");
            // Out of range leaves d unset, so parse_value's float rule decides. For example,
            // "1e400" becomes +infinity and "1e-400" becomes 0.
            if (res.ec == std::errc::result_out_of_range) {
                CellValue parsed = parse_value(v_);
                d = parsed.kind() == ValueKind::Number ? parsed.as_number() : 0.0;
            }
        } else {
            const char* first = v_.data() + (v_[0] == '+' ? 1 : 0);
            auto res = std::from_chars(first, v_.data() + v_.size(), i);
            if (res.ptr != v_.data() + v_.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range))
                bad_value("number '" + v_ + "' is not valid");
            // An integer too big for int64 is read as a double for date use. Otherwise it is kept
            // as text, see below.
            if (res.ec == std::errc::result_out_of_range) {
                big = true;
                std::from_chars(first, v_.data() + v_.size(), d, std::chars_format::fixed);
            }
        }
        // A style index beyond the cellXfs list carries no flags, so the cell is a plain number.
        uint8_t flags = style_ < ctx_.style_flags->size() ? (*ctx_.style_flags)[style_] : 0;
        if (flags & kDate) {
            double v = is_float || big ? d : static_cast<double>(i);
            std::string text;
            // Elapsed takes precedence: "[h]:mm:ss" sets both flags and yields "H:MM:SS", while
            // "mm-dd-yy" gives a date-time.
            bool ok = (flags & kElapsed) ? elapsed_to_text(v, text) : serial_to_text(v, ctx_.mac_epoch, text);
            if (!ok) {
                // A date out of range becomes the text "#VALUE!", with the error code in place of
                // the date code.
                push_text(at, CellDesc::Text, kE, "#VALUE!");
                return;
            }
            push_text(at, CellDesc::Parse, kD, text);
            return;
        }
        if (!is_float && !big) {
            // Integers that fit 32 bits are stored directly. Larger ones go as decimal text to
            // parse_value, which turns them into a double.
            if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
                push(at, CellDesc::Integer, kN, static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(i))));
            } else {
                push_text(at, CellDesc::Parse, kN, std::to_string(i));
            }
            return;
        }
        if (big) {
            // The text goes to parse_value without its '+'.
            push_text(at, CellDesc::Parse, kN, v_[0] == '+' ? v_.substr(1) : v_);
            return;
        }
        // what the number's text form parses back to: integral values in
        // 32 bits are integers
        if (std::trunc(d) == d && d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())
            push(at, CellDesc::Integer, kN, static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(d))));
        else push_number(at, d);
    }

    std::string formula_text() {
        std::string f = "=" + f_;
        // Non-shared formulas are stored as "=" plus their text. An empty <f> gives "=".
        if (f_type_ != "shared") return f;
        // Any later cell in a group takes the stored formula moved by its offset. For example,
        // "=A1+1" stored at B1 becomes "=A3+1" at B3.
        auto it = shared_.find(f_si_);
        if (it != shared_.end()) {
            std::string out;
            if (!translate_formula(it->second.text, it->second.row, it->second.column, cell_row_,
                                   static_cast<Column>(cell_col_), out))
                bad_value("shared formula moves off the grid");
            return out;
        }
        // The first cell of a group with non-empty text becomes its source. emplace keeps the
        // first, and a cell with empty text before it keeps "=".
        if (f != "=") shared_.emplace(f_si_, Shared{f, cell_row_, static_cast<Column>(cell_col_)});
        return f;
    }

    void add_merge(std::string_view ref) {
        std::size_t colon = ref.find(':');
        std::string_view a = ref.substr(0, colon);
        // A reference without a colon, such as "B2", gives a one-cell range.
        std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
        Row r1, r2;
        uint32_t c1, c2;
        if (!parse_reference(a, r1, c1) || !parse_reference(b, r2, c2))
            zip_.fail(part_, "merged range '" + std::string(ref) + "' is not valid");
        // The corners are normalized, so "C3:A1" is stored as A1:C3.
        if (r1 > r2) std::swap(r1, r2);
        if (c1 > c2) std::swap(c1, c2);
        if (r1 == 0 || r2 > kMaxRow || c1 == 0 || c2 > kMaxColumn)
            zip_.fail(part_, "merged range '" + std::string(ref) + "' lies outside the grid");
        MergedRange m{r1, r2, static_cast<Column>(c1), static_cast<Column>(c2)};
        // a range given twice is kept once
        if (!merge_keys_.emplace(Coordinate{r1, m.start_col}.key(), Coordinate{r2, m.end_col}.key()).second) return;
        merges.push_back(m);
    }

    // The source formula of a shared group and the cell it came from. Offsets for translation are
    // measured from that cell.
    struct Shared {
        std::string text;
        Row row;
        Column column;
    };

    const ZipArchive& zip_;
    std::string part_;
    const SheetContext& ctx_;
    std::size_t sheet_;
    Emit emit_;
    // The sheet's likely cell count from <dimension>, handed on with the first flushed chunk only.
    std::size_t expected_ = 0;
    std::vector<CellDesc> cells;
    std::string arena;  // texts of the cells
    // The fixed codes "s", "n", "b", "d", "f", "e", in the order kS to kE. code_index appends any
    // others.
    std::shared_ptr<const std::vector<std::string>> codes_ =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"s", "n", "b", "d", "f", "e"});
    // Counts every open element of the sheet. A cell's children are told apart by their depth
    // relative to cell_depth_.
    int depth_ = 0;
    Row row_ = 0;
    // The last column used in the current row. Cells without a reference take the next one.
    uint32_t column_ = 0;
    bool in_cell_ = false;
    int cell_depth_ = 0;
    Row cell_row_ = 0;
    uint32_t cell_col_ = 0;
    uint32_t style_ = 0;
    std::string type_text_;
    CellType type_ = CellType::N;
    bool seen_v_ = false, in_v_ = false, has_f_ = false, in_f_ = false, seen_is_ = false, in_is_ = false;
    std::string v_, f_, f_type_, f_si_;
    TextCollector tc_;
    std::unordered_map<std::string, Shared> shared_;
    struct PairHash {
        std::size_t operator()(const std::pair<uint64_t, uint64_t>& p) const noexcept {
            // The first value is scaled before the XOR, so pairs with their halves swapped hash
            // differently.
            return std::hash<uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
        }
    };
    // The corner-key pairs of the ranges in merges, used only to drop duplicates.
    std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> merge_keys_;  // first and last cells of `merges`
};

// The record of one parsed cell.
CellRef make_cell(const CellDesc& d, const Chunk& c, const std::vector<std::string>& strings, const ZipArchive& zip,
                  const std::string& part) {
    auto cell = make_ref<CellRecord>(d.row, d.column);
    // Only these kinds have a payload that is an arena offset. Other kinds get an empty view and
    // never read the arena.
    bool has_text = d.kind == CellDesc::Text || d.kind == CellDesc::Parse || d.kind == CellDesc::Formula;
    std::string_view text(c.arena.data() + (has_text ? d.payload : 0), has_text ? d.size : 0);
    CellValue v;
    std::optional<std::string> formula;
    switch (d.kind) {
        case CellDesc::Shared:
            // Checked here rather than at parse time, since the table is complete only after
            // wait_strings.
            if (d.payload >= strings.size())
                zip.fail(part, "cell " + std::to_string(d.row) + ":" + std::to_string(d.column) +
                                   ": shared string index " + std::to_string(d.payload) + " is out of range");
            // The value is the string's full content, plain text first then runs.
            v = CellValue::text(strings[d.payload]);
            break;
        case CellDesc::Text: v = CellValue::text(text); break;
        case CellDesc::Parse: v = parse_value(text); break;
        // Reverses number_cell's cast through uint32, which restores negative values.
        case CellDesc::Integer: v = CellValue::integer(static_cast<int32_t>(static_cast<uint32_t>(d.payload))); break;
        case CellDesc::Number: {
            double x;
            std::memcpy(&x, &d.payload, sizeof x);
            v = CellValue::number(x);
            break;
        }
        case CellDesc::Bool: v = CellValue::boolean(d.payload != 0); break;
        // A formula cell keeps an empty value and the formula text.
        case CellDesc::Formula: formula.emplace(text); break;
    }
    // The data-type code is looked up in the chunk's own snapshot, and the style is stored as its
    // decimal text.
    cell->set_foreign(std::move(v), (*c.codes)[d.code], std::move(formula), std::to_string(d.style));
    return cell;
}

// Marks the cells that a merged range covers, but its first (which keeps
// its value, as spreadsheet programs do). One pass down the cells in row
// order: the ranges that reach the current row are counted per column in a
// Fenwick tree (a range adds one over its columns while active), so a cell
// is covered when more ranges count over its column than start at it.
std::vector<char> covered_by_merges(const std::vector<Coordinate>& cells, const std::vector<MergedRange>& merges) {
    // drop runs parallel to cells: 1 means the cell lies under a merged range other than at its
    // start.
    std::vector<char> drop(cells.size(), 0);
    if (merges.empty() || cells.empty()) return drop;
    std::vector<std::size_t> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Cells are visited in key order, which the sweep relies on being row order.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cells[a].key() < cells[b].key(); });
    std::vector<const MergedRange*> by_start(merges.size()), by_end(merges.size());
    // Counts how many ranges share each start cell, since identical starts with different extents
    // stay as separate entries.
    std::unordered_map<uint64_t, uint32_t> starts;  // first cell of a range -> ranges starting there
    for (std::size_t i = 0; i < merges.size(); ++i) {
        by_start[i] = by_end[i] = &merges[i];
        ++starts[Coordinate{merges[i].start_row, merges[i].start_col}.key()];
    }
    // One list sorted by start row for activation, and one by end row for removal, so each range
    // is toggled once on and once off.
    std::sort(by_start.begin(), by_start.end(), [](auto* a, auto* b) { return a->start_row < b->start_row; });
    std::sort(by_end.begin(), by_end.end(), [](auto* a, auto* b) { return a->end_row < b->end_row; });
    // cover(c): the active ranges over column c, as prefix sums of +1 at
    // start_col and -1 after end_col
    std::vector<int32_t> tree(std::size_t{kMaxColumn} + 2, 0);
    auto add = [&](std::size_t c, int32_t d) {
        // Index 0 is bumped to 1 because the tree starts at 1. c & (~c + 1) is the lowest set bit,
        // the step between tree nodes.
        for (c = std::max<std::size_t>(c, 1); c < tree.size(); c += c & (~c + 1)) tree[c] += d;
    };
    auto cover = [&](std::size_t c) {
        int32_t s = 0;
        // The prefix sum up to column c equals the number of active ranges that span c.
        for (; c > 0; c -= c & (~c + 1)) s += tree[c];
        return s;
    };
    // Marks a range's columns as a difference: +1 at start_col and -1 after end_col. For example,
    // B:D gives cover 0 at A, 1 at B to D, and 0 at E.
    auto toggle = [&](const MergedRange* m, int32_t d) {
        add(m->start_col, d);
        add(std::size_t{m->end_col} + 1, -d);
    };
    std::size_t next_start = 0, next_end = 0;
    for (std::size_t i : order) {
        const Coordinate c = cells[i];
        // Ranges whose start row is at or above this row are turned on.
        for (; next_start < by_start.size() && by_start[next_start]->start_row <= c.row; ++next_start)
            toggle(by_start[next_start], 1);
        // every range ending above this row started above it, so is active
        for (; next_end < by_end.size() && by_end[next_end]->end_row < c.row; ++next_end) toggle(by_end[next_end], -1);
        int32_t n = cover(c.column);
        if (n == 0) continue;
        auto it = starts.find(c.key());
        // A cell is dropped when more ranges cover it than start there. With A1:B2, A1 has n 1 and
        // one start, so it stays; B1 and A2 have n 1 and no start, so they are dropped.
        if (n > static_cast<int32_t>(it == starts.end() ? 0 : it->second)) drop[i] = 1;
    }
    return drop;
}

// Parsing and record making at once: the sheets' parsers hand chunks of
// cells to one builder, which turns them into records (once the shared
// strings are read) while the parsers go on.
class Pipeline {
public:
    // producers is the number of sheet parsers. next() ends only once each of them has called
    // producer_done.
    explicit Pipeline(std::size_t producers) : producers_left_(producers) {}

    // Relaxed order is enough: the queue and the flags are always read under m_, and this is only
    // a quick exit check.
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

    void put(Chunk&& c) {
        // Throws into the parser through its emit call. The sheet task catches Cancelled silently,
        // since the failure itself is already recorded.
        if (cancelled()) throw Cancelled{};
        {
            std::lock_guard g(m_);
            queue_.push_back(std::move(c));
        }
        // Notifies after unlocking, so woken waiters do not block at once on the mutex.
        cv_.notify_all();
    }
    void producer_done() {
        {
            std::lock_guard g(m_);
            // The sheet task calls this after its try block, even on failure, so the builder's
            // wait in next() always ends.
            --producers_left_;
        }
        cv_.notify_all();
    }
    void strings_done() {
        {
            std::lock_guard g(m_);
            // Set even when the workbook has no shared strings part, so the builder never waits
            // for strings that will not come.
            strings_ready_ = true;
        }
        cv_.notify_all();
    }
    // Keeps the first failure and stops the others.
    void fail(std::exception_ptr e) {
        {
            std::lock_guard g(m_);
            // Only the first exception is kept. Later ones, often Cancelled side effects, are
            // dropped.
            if (!error_) error_ = std::move(e);
            // Set while holding m_, so a waiter cannot check its predicate and then miss this
            // change.
            cancelled_ = true;
        }
        cv_.notify_all();
    }
    void rethrow() const {
        // Read without the lock: read_workbook calls this only after parallel_run returns, when
        // every task is done.
        if (error_) std::rethrow_exception(error_);
    }

    // Waits for the shared strings; false when the read was given up.
    bool wait_strings() {
        std::unique_lock g(m_);
        // Wakes on cancellation too, so a failed strings read does not leave the builder waiting
        // forever.
        cv_.wait(g, [&] { return strings_ready_ || cancelled(); });
        return !cancelled();
    }
    // The next chunk; false when every parser is done and nothing is left.
    bool next(Chunk& out) {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return !queue_.empty() || producers_left_ == 0 || cancelled(); });
        // Cancellation takes precedence over chunks still queued, so the builder stops at once.
        if (cancelled() || queue_.empty()) return false;
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // The queue has no bound, so parsers never block on a slow builder.
    std::deque<Chunk> queue_;
    std::size_t producers_left_;
    bool strings_ready_ = false;
    std::atomic<bool> cancelled_{false};
    std::exception_ptr error_;
};

}  // namespace

// --------------------------------------------------------------------------
// number formats

bool is_date_format(std::string_view fmt) {
    // Only the first section decides. In "0.00;[Red]-0.00" only "0.00" is checked.
    fmt = fmt.substr(0, fmt.find(';'));  // the first section only
    // quoted literals and bracketed groups (but [h], [hh], [m], [mm], [s],
    // [ss]) say nothing about dates
    std::string kept;
    for (std::size_t i = 0; i < fmt.size();) {
        char c = fmt[i];
        // A quoted literal is skipped whole. An unclosed quote is kept as an ordinary character.
        if (c == '"') {
            std::size_t close = fmt.find('"', i + 1);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        } else if (c == '[') {
            std::string_view rest = fmt.substr(i + 1);
            bool elapsed = false;
            // Elapsed brackets such as "[h]" stay in the kept text, so their letters mark the
            // format as a date.
            for (std::string_view e : {"h]", "hh]", "m]", "mm]", "s]", "ss]"})
                if (rest.substr(0, e.size()) == e) elapsed = true;
            std::size_t close = fmt.find(']', i + 1);
            // Other groups, such as "[Red]" or locale tags, are skipped whole. An unclosed '[' is
            // kept as a character.
            if (!elapsed && close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        kept += c;
        ++i;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Any of d, m, h, y or s, in either case, marks a date. For example, "mm-dd-yy" is a date,
        // while "General", "0.00E+00" and "@" are not.
        if (std::string_view("dmhysDMHYS").find(kept[i]) == std::string_view::npos) continue;
        // A letter after '_' (a space of its width) or '\' (a literal) is not a date part.
        if (i > 0 && (kept[i - 1] == '_' || kept[i - 1] == '\\')) continue;
        return true;
    }
    return false;
}

bool is_elapsed_format(std::string_view fmt) {
    fmt = fmt.substr(0, fmt.find(';'));
    for (std::size_t i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '[') continue;
        // Letters are compared case-insensitively by setting the ASCII lowercase bit.
        char a = static_cast<char>(fmt[i + 1] | 0x20);
        if (a != 'h' && a != 'm' && a != 's') continue;
        std::size_t j = i + 2;
        // One repeat of the same letter is allowed, so "[h]", "[hh]" and "[MM]" match, while
        // "[hm]" and "[Red]" do not.
        if (j < fmt.size() && static_cast<char>(fmt[j] | 0x20) == a) ++j;
        if (j < fmt.size() && fmt[j] == ']') return true;
    }
    return false;
}

// --------------------------------------------------------------------------
// shared formulas

namespace {

bool translate_row(std::string_view s, int64_t delta, std::string& out) {
    // An absolute row such as "$5" is copied unchanged.
    if (s[0] == '$') {
        out += s;
        return true;
    }
    int64_t r = 0;
    for (char c : s) r = r * 10 + (c - '0');
    r += delta;
    // A row moved to 0 or above the sheet fails the whole translation, for example "5" with a
    // delta of -5. No upper bound is checked here.
    if (r <= 0) return false;
    out += std::to_string(r);
    return true;
}

bool translate_col(std::string_view s, int64_t delta, std::string& out) {
    // An absolute column such as "$C" is copied unchanged.
    if (s[0] == '$') {
        out += s;
        return true;
    }
    int64_t c = 0;
    // Letters are read as a base-26 number with digits 1 to 26, so "AB" gives 28 in either case.
    for (char ch : s) c = c * 26 + ((ch | 0x20) - 'a' + 1);
    c += delta;
    // 18278 is the value of "ZZZ" (26 + 676 + 17576), the most three letters can write.
    if (c < 1 || c > 18278) return false;
    std::string letters;
    while (c > 0) {
        // Converts back to letters: 27 gives "AA" and 28 gives "AB".
        int64_t rem = (c - 1) % 26;
        letters.insert(letters.begin(), static_cast<char>('A' + rem));
        c = (c - 1) / 26;
    }
    out += letters;
    return true;
}

// Only ASCII letters count, so non-ASCII text never forms a column part.
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "$?letters{1,3}" then end; returns the length or 0.
std::size_t col_part(std::string_view s) {
    // n counts every letter in the run. "ABCD" therefore gives 0, not a three-letter prefix.
    std::size_t i = s.size() && s[0] == '$' ? 1 : 0, n = 0;
    while (i + n < s.size() && is_alpha(s[i + n])) ++n;
    return n >= 1 && n <= 3 ? i + n : 0;
}
// "$?[1-9][0-9]{0,6}"; returns the length or 0.
std::size_t row_part(std::string_view s) {
    // A row has no leading zero and at most seven digits. Callers compare the returned length with
    // the whole text, so "10000000" is not a row.
    std::size_t i = s.size() && s[0] == '$' ? 1 : 0, n = 0;
    if (i >= s.size() || s[i] < '1' || s[i] > '9') return 0;
    while (i + n < s.size() && is_digit(s[i + n]) && n < 7) ++n;
    return i + n;
}

bool translate_range(std::string_view range, int64_t dr, int64_t dc, std::string& out) {
    // A sheet prefix up to the last '!' is copied unchanged. For example, "Data!A1" moves only
    // "A1".
    std::size_t bang = range.rfind('!');
    if (bang != std::string_view::npos) {
        out += range.substr(0, bang + 1);
        range = range.substr(bang + 1);
    }
    std::size_t colon = range.find(':');
    if (colon != std::string_view::npos) {
        std::string_view a = range.substr(0, colon), b = range.substr(colon + 1);
        if (b.find(':') == std::string_view::npos) {
            // Whole-row ranges such as "1:3" move only their rows. Both ends must be rows, and a
            // third colon sends the text to the split below.
            if (row_part(a) == a.size() && row_part(b) == b.size() && !a.empty() && !b.empty()) {
                if (!translate_row(a, dr, out)) return false;
                out += ':';
                return translate_row(b, dr, out);
            }
            // Whole-column ranges such as "A:C" move only their columns.
            if (col_part(a) == a.size() && col_part(b) == b.size() && !a.empty() && !b.empty()) {
                if (!translate_col(a, dc, out)) return false;
                out += ':';
                return translate_col(b, dc, out);
            }
        }
        // Any other range, such as "A1:B2" or a three-part chain, is split at each colon and each
        // piece translated on its own.
        std::size_t start = 0;
        while (true) {
            std::size_t next = range.find(':', start);
            if (!translate_range(range.substr(start, next - start), dr, dc, out)) return false;
            if (next == std::string_view::npos) return true;
            out += ':';
            start = next + 1;
        }
    }
    // A single cell: a column part followed directly by a row part, each with an optional '$'. For
    // example, "$A1" moved by one row becomes "$A2".
    std::size_t c = col_part(range);
    if (c) {
        std::string_view rest = range.substr(c);
        if (row_part(rest) == rest.size() && !rest.empty()) {
            if (!translate_col(range.substr(0, c), dc, out)) return false;
            return translate_row(rest, dr, out);
        }
    }
    // Anything not read as a reference, such as a long name, is copied as written.
    out += range;
    return true;
}

// The end of the quoted part of a formula that opens at `open` (a string
// in "..." or a sheet name in '...', the quote doubled inside stands for
// itself): just past its closing quote, or the end of the formula.
std::size_t quoted_end(std::string_view f, std::size_t open) {
    // For example, "'It''s'!A1" from 0 returns 7: the doubled quote at 3 is skipped, and the quote
    // at 6 closes the name.
    const char quote = f[open];
    std::size_t j = open + 1;
    while (j < f.size()) {
        if (f[j] == quote) {
            if (j + 1 < f.size() && f[j + 1] == quote) j += 2;
            else break;
        } else {
            ++j;
        }
    }
    // An unclosed quote runs to the end of the formula, so the caller never reads past it.
    return std::min(j + 1, f.size());
}

}  // namespace

bool translate_formula(std::string_view f, Row row, Column column, Row to_row, Column to_column, std::string& out) {
    out.clear();
    if (f.empty()) return true;
    // Text without a leading '=' is no formula and is copied whole.
    if (f[0] != '=') {
        out = f;
        return true;
    }
    // The offsets are taken in int64, so the difference of unsigned rows and columns can be
    // negative.
    int64_t dr = int64_t{to_row} - int64_t{row}, dc = int64_t{to_column} - int64_t{column};
    out += '=';
    std::size_t i = 1;
    auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    const std::string_view separators = "+-*/^&=><%,;(){} \n\t\r";
    while (i < f.size()) {
        char c = f[i];
        if (c == '"') {
            // String literals are copied untouched, so reference-like text inside quotes never
            // moves.
            std::size_t j = quoted_end(f, i);
            out += f.substr(i, j - i);
            i = j;
        } else if (is_space(c)) {
            // A run of whitespace is written as its first character only.
            out += c;
            while (i < f.size() && is_space(f[i])) ++i;
        } else if (separators.find(c) != std::string_view::npos) {
            out += c;
            ++i;
        } else if (c == '#') {
            // An error literal runs up to and including the next '!' or '?', as in "#REF!" or
            // "#NAME?".
            std::size_t j = f.find_first_of("!?", i);
            j = j == std::string_view::npos ? f.size() : j + 1;
            if (f.substr(i, 7) == "#N/A") j = i + 4;
            out += f.substr(i, j - i);
            i = j;
        } else {
            // an operand: quoted sheet names and bracketed parts belong to it
            std::size_t j = i;
            while (j < f.size()) {
                char d = f[j];
                if (d == '\'') {
                    // A quoted sheet name is part of the operand, even if it holds separators or
                    // spaces.
                    j = quoted_end(f, j);
                } else if (d == '[') {
                    // Brackets nest, as in structured or external references. Everything up to the
                    // matching ']' stays in the operand.
                    int depth = 0;
                    while (j < f.size()) {
                        if (f[j] == '[') ++depth;
                        else if (f[j] == ']' && --depth == 0) break;
                        ++j;
                    }
                    j = std::min(j + 1, f.size());
                } else if (separators.find(d) != std::string_view::npos) {
                    // a sign right after an exponent belongs to the number: 1E+3
                    if ((d == '+' || d == '-') && j > i + 1 && (f[j - 1] == 'E' || f[j - 1] == 'e') && is_digit(f[i]))
                        ++j;
                    else break;
                } else {
                    ++j;
                }
            }
            std::string_view operand = f.substr(i, j - i);
            // A name directly followed by '(' is a function and is copied, never read as a
            // reference.
            bool function = j < f.size() && f[j] == '(';
            // A digit-led operand without ':' is a number. "1:3" contains ':', so it goes on to be
            // moved as a row range.
            bool literal = is_digit(operand[0]) && operand.find(':') == std::string_view::npos;
            if (function || literal || operand == "TRUE" || operand == "FALSE") out += operand;
            else if (!translate_range(operand, dr, dc, out)) return false;
            i = j;
        }
    }
    return true;
}

// --------------------------------------------------------------------------
// the workbook

std::vector<SheetRef> read_workbook(const std::string& path) {
    ZipArchive zip(path);

    // Used when the package relationships name no officeDocument part.
    std::string workbook_part = "xl/workbook.xml";
    for (const auto& [id, rel] : read_rels(zip, "")) {
        if (rel.type == "officeDocument") workbook_part = rel.target;
    }
    WorkbookHandler wb;
    parse_xml(zip, workbook_part, wb);
    // The workbook's relationships, resolved against the workbook part's folder, name the sheets,
    // shared strings and styles.
    auto rels = read_rels(zip, workbook_part);

    std::string strings_part, styles_part;
    for (const auto& [id, rel] : rels) {
        if (rel.type == "sharedStrings") strings_part = rel.target;
        else if (rel.type == "styles") styles_part = rel.target;
    }
    StylesHandler styles;
    // A missing styles part leaves flags empty, so every style index reads as a plain-number
    // format.
    if (!styles_part.empty() && zip.contains(styles_part)) parse_xml(zip, styles_part, styles);
    std::vector<uint8_t> flags = styles.flags();

    // worksheets only (chart and dialog sheets have no cells); each its own
    // part, as two sheets on one part would parse (and hold) it twice
    std::vector<std::pair<std::string, const SheetEntry*>> work;
    std::unordered_map<std::string, const SheetEntry*> by_part;
    for (const SheetEntry& s : wb.sheets) {
        auto it = rels.find(s.rel_id);
        // A sheet whose relationship id is unknown makes the read fail rather than being skipped.
        if (it == rels.end()) zip.fail(workbook_part, "sheet '" + s.name + "' has no relationship '" + s.rel_id + "'");
        // Sheets of other relationship types are skipped, so out follows work rather than
        // wb.sheets.
        if (it->second.type != "worksheet") continue;
        // Two sheets naming the same part make the read fail, as the comment above explains.
        auto [seen, fresh] = by_part.emplace(it->second.target, &s);
        if (!fresh)
            zip.fail(workbook_part, "sheets '" + seen->second->name + "' and '" + s.name + "' point to the same part " +
                                        it->second.target);
        work.emplace_back(it->second.target, &s);
    }
    // ctx points into flags, which lives on this stack frame until every task has ended.
    SheetContext ctx{&flags, wb.date1904};
    {
        std::vector<std::string> to_read;
        if (!strings_part.empty()) to_read.push_back(strings_part);
        for (const auto& w : work) to_read.push_back(w.first);
        // The budget covers the shared strings and every worksheet part, and is checked before any
        // of them is parsed.
        zip.check_budget(to_read);
    }

    // tasks in the order the pool claims them: the shared strings, every
    // worksheet's parser, then the builder; every task the builder waits for
    // is claimed before it, so it never waits for a task not yet running
    std::size_t n = work.size();
    // Every sheet record exists before the tasks start, so the builder can fill it by chunk.sheet
    // without further setup.
    std::vector<SheetRef> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = make_ref<SheetRecord>(work[i].second->name, work[i].second->state);
    // One slot per sheet, each written only by that sheet's own task, so no lock is needed.
    std::vector<std::vector<MergedRange>> merges(n);
    SharedStringsHandler sst;
    bool has_strings = !strings_part.empty() && zip.contains(strings_part);
    Pipeline pipe(n);
    // Task 0 reads the shared strings, tasks 1 to n parse worksheets, and task n + 1 builds
    // records.
    parallel_run(n + 2, [&](std::size_t task) {
        if (task == 0) {
            try {
                if (has_strings) parse_xml(zip, strings_part, sst);
                // Signalled even with no strings part, after a successful parse, so the builder
                // can start.
                pipe.strings_done();
            } catch (const Cancelled&) {
            } catch (...) {
                pipe.fail(std::current_exception());
            }
        } else if (task <= n) {
            std::size_t i = task - 1;
            try {
                SheetHandler h(zip, work[i].first, ctx, i, [&](Chunk&& c) { pipe.put(std::move(c)); });
                parse_xml(zip, work[i].first, h);
                // The last partial chunk is sent. A sheet with fewer than kChunkCells cells sends
                // only this one.
                h.flush();
                merges[i] = std::move(h.merges);
            } catch (const Cancelled&) {
            } catch (...) {
                pipe.fail(std::current_exception());
            }
            // Called on every path, so the builder's next() ends even after failures.
            pipe.producer_done();
        } else {
            try {
                // Returns at once if the read was cancelled before the strings were ready.
                if (!pipe.wait_strings()) return;
                Chunk c;
                while (pipe.next(c)) {
                    // Chunks of different sheets arrive interleaved. Each goes to its own sheet's
                    // record, and chunks of one sheet come in parse order.
                    SheetRecord& sheet = *out[c.sheet];
                    const std::string& part = work[c.sheet].first;
                    // Only the first chunk of a sheet has a non-zero expected count, so the map is
                    // sized once.
                    if (c.expected) sheet.reserve_cells(c.expected);
                    for (const CellDesc& d : c.cells) {
                        CellRef cell = make_cell(d, c, sst.strings, zip, part);
                        sheet.put_cell(Coordinate{d.row, d.column}, cell.get());
                    }
                }
            } catch (...) {
                // A builder failure cancels the parsers: their next put throws Cancelled.
                pipe.fail(std::current_exception());
            }
        }
    });
    // Rethrows the first recorded failure only after every task has ended.
    pipe.rethrow();

    for (std::size_t i = 0; i < n; ++i) {
        if (merges[i].empty()) continue;
        std::vector<Coordinate> placed;
        {
            // The read lock is held while coordinates are copied out, and released before the
            // sweep.
            ReadGuard g(out[i]->lock);
            placed.reserve(out[i]->cells_locked().size());
            out[i]->cells_locked().for_each([&](Coordinate c, CellRecord*) { placed.push_back(c); });
        }
        // drop runs parallel to placed, which is in the map's visiting order; the sweep sorts its
        // own copy of the order.
        std::vector<char> drop = covered_by_merges(placed, merges[i]);
        if (std::find(drop.begin(), drop.end(), 1) != drop.end()) {
            // cells under merged ranges (rare: spreadsheet programs clear
            // them): the sheet is made again without them
            std::unordered_set<uint64_t> dropped;
            for (std::size_t k = 0; k < drop.size(); ++k)
                if (drop[k]) dropped.insert(placed[k].key());
            // The sheet is rebuilt with the same name and state. The kept cells go in as the same
            // CellRecord pointers.
            auto again = make_ref<SheetRecord>(work[i].second->name, work[i].second->state);
            {
                ReadGuard g(out[i]->lock);
                out[i]->cells_locked().for_each([&](Coordinate c, CellRecord* r) {
                    if (!dropped.count(c.key())) again->put_cell(c, r);
                });
            }
            out[i] = std::move(again);
        }
        // Merges are stored on the final record, whether it was rebuilt or not.
        for (const MergedRange& m : merges[i]) out[i]->put_merge(m);
    }
    return out;
}

}  // namespace vellox::xlsx
