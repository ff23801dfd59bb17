// Search predicates that are not templates.
#include "model/structs/finder/search.hpp"

#include "model/utils/text.hpp"

namespace vellox {

TextEquals text_equals(std::string_view value) { return TextEquals{trim_white_space(value)}; }

bool TextEquals::operator()(Coordinate, const CellRecord& c) {
    return with_value_text(c, buffer, [&](std::string_view t) { return trim_white_space(t) == wanted; });
}

}  // namespace vellox
