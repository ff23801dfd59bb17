// The document reader: builds new sheet, cell and comment records from the
// document JSON, so that writing them again gives the same text.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

#include "model/structs/document.hpp"
#include "model/structs/sheet.hpp"

namespace vellox {

// A document that cannot be read: the message names the key path (for
// example "sheets[0].cells[3].row") and, when asked for, the byte offset.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReadOptions {
    DocumentForm form = DocumentForm::Public;
    // Say where in the text a fault is; off when the text was made from
    // Python objects and only the key path means something to the caller.
    bool positions = true;
};

// New sheet records, in document order, from {"sheets":[...]}. Nothing is
// shared with anything else; on a fault nothing is kept.
std::vector<SheetRef> read_document(std::string_view text, ReadOptions options = {});

// One cell object or one comment object of the exact form, as a record of
// its own (belonging to no sheet).
CellRef read_cell_object(std::string_view text);
CommentRef read_comment_object(std::string_view text);

}  // namespace vellox
