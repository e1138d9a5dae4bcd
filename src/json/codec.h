// Typed JSON decoding and encoding driven by each record's field list (json/field.h); no DOM.
//
// Supported member types: std::string, text::Str, int64_t, bool, records, json::RawValue, std::vector<E>,
// std::optional<std::vector<E>> and std::optional<std::map<std::string, V>> (a list or map that
// can be absent: null), std::map<std::string, V>, and std::optional<R> (a reference: null means
// absent). Encoding also takes other integers and std::variant (its active alternative).
//
// Decoding rules: exactly one value with only whitespace (space, tab, CR, LF) around it; no
// byte-order mark; object keys match a member exactly first, then without regard to case;
// unknown keys are skipped (still syntax-checked); fields tagged "-" are never read; null leaves
// a text, number, flag or record as it was, empties a list or map and makes an optional absent;
// a value of the wrong type is an error but decoding goes on, and the first such error is
// returned at the end; a syntax error stops at once. Integers must be integer literals that fit
// in 64 bits (a fraction, an exponent or an overflow is a type error). Bytes that are not valid
// UTF-8 and unpaired surrogate escapes become U+FFFD. A RawValue keeps the exact text of its
// value. Repeated keys: a later scalar or list replaces the earlier one, a later object decodes
// into the record already there, a later map adds its keys. Nesting deeper than kMaxDepth fails
// with an error. Decoding stops early only on a syntax error, so on an error v may hold part of
// the input.
//
// Encoding: members in declaration order; map keys sorted bytewise; an omitempty member is left
// out when it is false, 0, "", absent, or an empty list, map or RawValue; records are always
// written; an absent list, map or reference without omitempty is written as null, and so is an
// empty RawValue. The only possible error is a RawValue that is not exactly one JSON value (it
// is written as null and the first such error returned).
#pragma once

#include <string>
#include <string_view>

#include "json/field.h"
#include "json/raw.h"
#include "json/writer.h"
#include "text/error.h"

namespace ostravel::json {

// Decodes data into v. See the rules above.
template <class T>
MaybeError Unmarshal(std::string_view data, T& v);

// Unmarshal, with the text::Str members of v that decode to their own bytes pointing into data
// instead of holding copies: data must outlive v and stay unchanged.
template <class T>
MaybeError UnmarshalBorrowing(std::string_view data, T& v);

// Encodes v with w's layout. Appends no newline.
template <class T>
MaybeError Encode(Writer& w, const T& v);

// Encodes v into a new buffer.
template <class T>
Result<std::string> Marshal(const T& v, WriterOptions opts = {});

}  // namespace ostravel::json

#include "json/codec_impl.h"
