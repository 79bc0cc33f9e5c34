#pragma once
// What this program calls white space: exactly the code points that Unicode
// gives the White_Space property (ASCII blanks, U+0085, the no-break space
// U+00A0, the ideographic space U+3000 and the other typographic spaces).

#include <string>
#include <string_view>

namespace quorvel {

bool isWhiteSpace(char32_t cp);

// `text` with every white-space character removed. Roster cells, names typed by
// the user and configured columns are compared in this form.
std::string cleanName(std::string_view text);

// True when `text` holds nothing but white space.
bool isBlank(std::string_view text);

// `text` without the white space at its start and end.
std::string_view trimSpace(std::string_view text);

}  // namespace quorvel
