// The document JSON: a compact, streaming writer of the workbook format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/structs/sheet.hpp"

namespace vellox {

// Appends JSON tokens to a string. Floats use the shortest round-trip digits
// with the document's layout rules ("20.0", "1e16", "1.5e-7"); no general
// JSON library writes that form, hence a writer of our own.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    void raw(std::string_view s) { out_ += s; }
    void key(std::string_view k);  // "k": (k is plain ASCII)
    void string(std::string_view s);
    void integer(int64_t v);
    void number(double v);  // null when not finite
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void null() { out_ += "null"; }

private:
    std::string& out_;
};

// Writes the float form of a finite double.
void append_json_float(std::string& out, double v);

// {"sheets":[...]} for the given sheets; takes each sheet's read lock in
// turn and each cell's and comment's while it is written.
std::string write_document(const std::vector<SheetRef>& sheets);

}  // namespace vellox
