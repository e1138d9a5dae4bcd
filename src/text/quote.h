// Double-quoted, escaped rendering of a text (the %q verb): the form in which the system shows
// untrusted ids inside its messages, so that control characters and broken UTF-8 stay visible.
#pragma once

#include <string>
#include <string_view>

namespace ostravel::text {

// Appends s between double quotes: \" and \\; \a \b \f \n \r \t \v; other control characters
// and U+007F as \xNN; each byte that is not valid UTF-8 as \xNN; other non-printable characters
// as \uNNNN or \UNNNNNNNN (lower-case hex); printable characters, also outside ASCII, unchanged.
void AppendQuote(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

}  // namespace ostravel::text
