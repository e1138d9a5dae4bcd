// Typed JSON decoding and encoding driven by each record's field list (json/field.h); no DOM.
//
// Supported member types: std::string, int64_t, bool, records, json::RawValue, std::vector<E>,
// std::optional<std::vector<E>> and std::optional<std::map<std::string, V>> (a list or map that
// can be absent: null), std::map<std::string, V>, and std::optional<R> (a reference: null means
// absent).
//
// Decoding rules: exactly one value with only whitespace around it; object keys match a member
// exactly first, then without regard to case; unknown keys are skipped (still syntax-checked);
// null leaves a text, number, flag or record as it was and makes a list, map or reference absent;
// a value of the wrong type is an error but decoding goes on, and the first such error is
// returned at the end; a syntax error stops at once. Integers must be integer literals that fit
// in 64 bits. Bytes that are not valid UTF-8 and unpaired surrogate escapes become U+FFFD.
// Nesting deeper than kMaxDepth fails with an error.
//
// Encoding: members in declaration order; map keys sorted bytewise; an omitempty member is left
// out when it is false, 0, "", absent, or an empty list or map; records are always written; an
// absent list or map without omitempty is written as null.
#pragma once

#include <string_view>

#include "json/field.h"
#include "json/raw.h"
#include "json/writer.h"
#include "text/error.h"

namespace ostravel::json {

// Decodes data into v. See the rules above.
template <class T>
MaybeError Unmarshal(std::string_view data, T& v);

// Encodes v with w's layout.
template <class T>
void Encode(Writer& w, const T& v);

}  // namespace ostravel::json

#include "json/codec_impl.h"
