/*
 * Wraps an error text, made printable first, as one line.
 */
#include "failure_line.hpp"

#include "text.hpp"

namespace tiwo {

std::string failure_line(std::string_view error_text) { return "failed: " + text::printable(error_text) + "\n"; }

}  // namespace tiwo
