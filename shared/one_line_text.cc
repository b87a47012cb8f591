/*
 * Tests that a text holds no CR, LF or NUL.
 */
#include "shared/one_line_text.h"

bool IsOneLineText(std::string_view text) {
  // Length 3 keeps the NUL in the set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
