// Unicode simple case mapping and folding (one code point to one code point, no locale), the
// comparisons the system makes on severities, CWE texts and rule ids. Bytes that are not valid
// UTF-8 are treated as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ostravel::text {

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Upper (title) case for the first letter and every letter after a separator (white space, or an
// ASCII character that is not a letter, digit or underscore); everything else unchanged.
std::string Title(std::string_view s);
// The simple case folding of every code point: two texts are equal without regard to case exactly
// when their folds are equal.
std::string Fold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace ostravel::text
