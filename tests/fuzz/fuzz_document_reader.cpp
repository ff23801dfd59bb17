// Fuzzes the document reader with arbitrary text, in both forms: it must
// either refuse the text with a DocumentError or build a workbook whose
// document reads back to itself (reading is a fixed point after one round).
#include "fuzz_util.hpp"
#include "model/structs/document_reader.hpp"
#include "model/structs/sheet_list.hpp"

using namespace vellox;

namespace {

std::string write(const SheetList& list, DocumentForm form) {
    StringOutput out;
    JsonWriter w(out, form);
    list.write_json(w);
    return out.take();
}

void round(std::string_view text, DocumentForm form) {
    SheetList first;
    try {
        first.append(read_document(text, {form, true}));
    } catch (const DocumentError& e) {
        FUZZ_CHECK(std::string_view(e.what()).find(": ") != std::string_view::npos, e.what());
        return;
    }
    std::string written = write(first, form);
    SheetList second;
    try {
        second.append(read_document(written, {form, true}));
    } catch (const DocumentError& e) {
        fuzz::fail(("a written document does not read back: " + std::string(e.what())).c_str(), written);
    }
    FUZZ_CHECK(write(second, form) == written, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    round(text, DocumentForm::Public);
    round(text, DocumentForm::Exact);
    return 0;
}
