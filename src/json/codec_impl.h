// The templates behind json/codec.h. Include json/codec.h, not this file.
//
// Decoding walks the input once, straight into the typed members; per record type a constant
// table holds the keys and one decoding function per field, so a key costs a few comparisons and
// an indirect call. Recursion follows the types only: values that no member takes are skipped by
// a scanner that keeps its nesting on the heap, and every object or array that the typed walk
// opens is counted against kMaxDepth before the walk goes down into it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bytes/bytes.h"
#include "json/field.h"
#include "json/raw.h"
#include "json/scan.h"
#include "json/writer.h"
#include "text/error.h"
#include "text/str.h"

// The decoder's small steps, forced inline where optimizing (a call each would cost more than
// they do). Without optimization, forcing them would only give every recursive decoding frame
// its own copy of their locals.
#if defined(__OPTIMIZE__)
#define OSTRAVEL_JSON_INLINE [[gnu::always_inline]]
#else
#define OSTRAVEL_JSON_INLINE
#endif

namespace ostravel::json {

namespace internal {

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <class T>
inline constexpr bool kIsText = std::is_same_v<T, std::string> || std::is_same_v<T, text::Str>;

template <class T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class C>
constexpr std::string_view RecordName() {
  if constexpr (requires { std::string_view(C::TypeName); }) {
    return C::TypeName;
  } else {
    return "object";
  }
}

// The type as error messages name it.
template <class T>
std::string TypeText() {
  if constexpr (kIsText<T>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kIsInteger<T>) {
    return "int";
  } else if constexpr (std::is_same_v<T, RawValue>) {
    return "json.RawValue";
  } else if constexpr (Record<T>) {
    return std::string(RecordName<T>());
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    if constexpr (Record<E>) {
      return "*" + TypeText<E>();
    } else {
      return TypeText<E>();
    }
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeText<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return "map[string]" + TypeText<typename T::mapped_type>();
  } else {
    return "value";
  }
}

// Where a value is decoded into, for error messages: the record type and the member's key.
struct FieldRef {
  std::string_view record;
  std::string_view key;
};

// The elements of the arrays being decoded, one stack per element type: an array's elements are
// decoded here and then moved into a vector of exactly their number, so a list takes one
// allocation of its final size instead of a doubling series whose earlier blocks are garbage.
// Elements stay where they are while the stack grows (it grows by fixed chunks), so an element
// can hold a nested array of its own type while it is decoded.
class ElementStackBase {
 public:
  virtual ~ElementStackBase() = default;
};

template <class E>
class ElementStack final : public ElementStackBase {
 public:
  ElementStack() = default;
  ElementStack(const ElementStack&) = delete;
  ElementStack& operator=(const ElementStack&) = delete;
  ~ElementStack() override { PopTo(0); }

  size_t size() const { return size_; }
  E& operator[](size_t i) { return chunks_[i / kPerChunk]->at(i % kPerChunk); }
  // A new default element on top.
  E& Push() {
    if (size_ == chunks_.size() * kPerChunk) AddChunk();
    E* e = ::new (static_cast<void*>(&(*this)[size_])) E();
    ++size_;
    return *e;
  }
  void PopTo(size_t n) {
    for (; size_ > n; --size_) (*this)[size_ - 1].~E();
  }
  // Moves the elements from base on into v, which is empty, and takes them off the stack. Out of
  // line, like AddChunk, to keep the frame that stays open while nested lists are decoded small.
  template <class V>
  [[gnu::noinline]] void MoveTo(V& v, size_t base) {
    v.reserve(size_ - base);
    for (size_t i = base; i < size_; ++i) v.push_back(std::move((*this)[i]));
    PopTo(base);
  }

 private:
  [[gnu::noinline]] void AddChunk() { chunks_.push_back(std::make_unique<Chunk>()); }

  static constexpr size_t kPerChunk = std::bit_floor(std::max<size_t>(1, 16384 / sizeof(E)));
  struct Chunk {
    alignas(E) unsigned char bytes[kPerChunk * sizeof(E)];
    E& at(size_t k) { return *std::launder(reinterpret_cast<E*>(bytes + k * sizeof(E))); }
  };
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t size_ = 0;
};

// A small number for each element type, to find its stack.
size_t NextElementStackId();

// The reader state shared by all typed decoding functions. Every operation that can meet a
// syntax error returns false after storing it; the walk then unwinds at once.
class Decoder {
 public:
  // With borrow, decoded texts that are their own bytes in data point into it (text::Str). Without
  // match_keys, every key is read and looked up the general way, never matched in place (the
  // reference that the in-place matching is tested against).
  explicit Decoder(std::string_view data, bool borrow = false, bool match_keys = true)
      : data_(data), borrow_(borrow), match_end_(match_keys ? data.size() : 0) {}

  OSTRAVEL_JSON_INLINE void SkipSpace() {
    // Most calls find a token right away: that test stays at the call site.
    if (pos_ < data_.size() && static_cast<unsigned char>(data_[pos_]) > ' ') return;
    SkipSpaceSlow();
  }
  // After '{', '[' or ',': an indented document has a line break and up to a few dozen spaces
  // there, which are tested here in two blocks; anything else takes SkipSpace.
  OSTRAVEL_JSON_INLINE void SkipLineSpace() {
    if constexpr (bytes::kFast) {
      const char* p = data_.data();
      if (pos_ + 1 + 2 * bytes::kBlock <= data_.size() && p[pos_] == '\n') {
        const uint32_t run = bytes::Block::Load(p + pos_ + 1).Eq(' ').Bits() |
                             bytes::Block::Load(p + pos_ + 1 + bytes::kBlock).Eq(' ').Bits() << 16;
        if (run != ~uint32_t{0}) {
          const size_t i = pos_ + 1 + static_cast<size_t>(std::countr_zero(~run));
          if (static_cast<unsigned char>(p[i]) > ' ') {
            pos_ = i;
            return;
          }
        }
      }
    }
    SkipSpace();
  }
  // After a colon: an indented document has one space there.
  OSTRAVEL_JSON_INLINE void SkipValueSpace() {
    if (pos_ + 1 < data_.size() && data_[pos_] == ' ' && static_cast<unsigned char>(data_[pos_ + 1]) > ' ') {
      ++pos_;
      return;
    }
    SkipSpace();
  }
  bool AtEnd() const { return pos_ >= data_.size(); }
  // Whether a key of up to n bytes may be matched in place at the reading position: matching is
  // on and n more bytes can be read.
  bool CanMatch(size_t n) const { return pos_ + n <= match_end_; }
  const char* Here() const { return data_.data() + pos_; }
  void Advance(size_t n) { pos_ += n; }
  // The byte at the reading position, or 0 at the end (never a valid start of anything).
  char Peek() const { return pos_ < data_.size() ? data_[pos_] : '\0'; }

  // At '"': decodes the string into out.
  bool ReadString(std::string& out) {
    std::string_view text;
    bool plain;
    if (!ReadText(pos_ + 1, pos_ + 1, text_, text, plain)) return false;
    out.assign(text);
    return true;
  }
  bool ReadString(text::Str& out) {
    // Most texts are ASCII without escapes and end within a few blocks: that case stays small
    // enough to be inlined; anything else continues out of line from the first byte to look at.
    const char* p = data_.data();
    const size_t start = pos_ + 1;
    bool stop = false;
    const size_t i = bytes::SkipBlocks<StringStopHigh>(p, start, data_.size(), &stop);
    // Borrowing into a text that owns nothing calls nothing, so no registers need saving.
    if (stop && p[i] == '"' && borrow_ && !out.owned()) {
      out = text::Str::Borrow(std::string_view(p + start, i - start));
      pos_ = i + 1;
      return true;
    }
    return ReadStringRest(out, start, i);
  }

  // At '"': decodes an object key. The view points into the input or into a scratch buffer
  // that the next key reuses.
  bool ReadKey(std::string_view& key) {
    bool plain;
    return ReadText(pos_ + 1, pos_ + 1, scratch_, key, plain);
  }

  // After a key (whitespace skipped): the colon and the whitespace after it.
  bool ReadColon() {
    SkipSpace();
    if (Peek() != ':') return Fail("after object key");
    ++pos_;
    SkipValueSpace();
    return true;
  }

  // At '{' or '[': opens the container.
  bool Enter() {
    if (++depth_ > kMaxDepth) return FailDepth();
    ++pos_;
    SkipLineSpace();
    return true;
  }
  void Leave() { --depth_; }

  // After a member value: true in *more when a ',' follows (whitespace after it skipped), false
  // when the closing '}' does (consumed).
  OSTRAVEL_JSON_INLINE bool NextMember(bool* more) {
    SkipSpace();
    const char c = Peek();
    if (c == ',') {
      ++pos_;
      SkipLineSpace();
      *more = true;
      return true;
    }
    if (c == '}') {
      ++pos_;
      *more = false;
      return true;
    }
    return Fail("after object key:value pair");
  }
  // The same after an array element.
  OSTRAVEL_JSON_INLINE bool NextElement(bool* more) {
    SkipSpace();
    const char c = Peek();
    if (c == ',') {
      ++pos_;
      SkipLineSpace();
      *more = true;
      return true;
    }
    if (c == ']') {
      ++pos_;
      *more = false;
      return true;
    }
    return Fail("after array element");
  }

  // The stack for decoding array elements of type E.
  template <class E>
  [[gnu::noinline]] ElementStack<E>& Elements() {
    static const size_t id = NextElementStackId();
    if (id >= stacks_.size()) stacks_.resize(id + 1);
    std::unique_ptr<ElementStackBase>& s = stacks_[id];
    if (!s) s = std::make_unique<ElementStack<E>>();
    return static_cast<ElementStack<E>&>(*s);
  }

  bool ReadInt(int64_t& v, const FieldRef* field, std::string (*type_text)());
  bool ReadBool(bool& v);
  bool ReadNull();
  // Skips one value, checking its syntax.
  bool Skip();
  // Skips one value and keeps its exact text.
  bool ReadRaw(std::string& out);
  // The value at the reading position does not fit the member: notes the first such error
  // and skips the value.
  bool Mismatch(const FieldRef* field, std::string (*type_text)());

  bool Fail(std::string_view context);
  bool FailDepth();

  // The error to report at the end: the syntax error, else the first type error.
  MaybeError Finish();

 private:
  // The end of the string bytes from i on that decode to themselves: anything but '"', '\\',
  // control bytes and bytes that are not valid UTF-8.
  size_t PlainRun(size_t i) const {
    const char* p = data_.data();
    const size_t n = data_.size();
    for (;;) {
      i = bytes::FindFirst<StringStopHigh>(p, i, n);
      if (i >= n || static_cast<unsigned char>(p[i]) < 0x80) return i;
      const size_t w = bytes::Utf8Width(p + i, n - i);
      if (w == 0) return i;
      i += w;
    }
  }
  // The string whose bytes start at start, read on from i (the bytes before i decode to
  // themselves) up to and including its closing quote: text views the input when all of it
  // decodes to itself (plain), else it views the decoded text in buf.
  bool ReadText(size_t start, size_t i, std::string& buf, std::string_view& text, bool& plain) {
    const size_t end = PlainRun(i);
    plain = end < data_.size() && data_[end] == '"';
    if (plain) {
      text = data_.substr(start, end - start);
      pos_ = end + 1;
      return true;
    }
    buf.assign(data_.data() + start, end - start);
    if (!ReadStringSlow(buf, end)) return false;
    text = buf;
    return true;
  }
  // ReadString from the first byte at i that the plain scan did not pass over.
  bool ReadStringRest(text::Str& out, size_t start, size_t i);
  // Decodes the rest of a string from s[i] on (after the bytes already in out), up to and
  // including its closing quote.
  bool ReadStringSlow(std::string& out, size_t i);
  void SkipSpaceSlow();
  // Keeps the first type error: got is what the input holds ("string", "number 1.5", ...).
  void NoteType(std::string got, size_t offset, const FieldRef* field, std::string (*type_text)());

  std::string_view data_;
  bool borrow_ = false;
  size_t match_end_ = 0;  // the input's size, or 0 without matching in place
  size_t pos_ = 0;
  int depth_ = 0;
  MaybeError syntax_;
  MaybeError type_;
  std::string scratch_;                                    // a key that needed decoding
  std::string text_;                                       // a text that needed decoding
  std::vector<std::unique_ptr<ElementStackBase>> stacks_;  // by NextElementStackId
};

// Whether two keys are equal without regard to case (simple Unicode folding).
bool FoldEqual(std::string_view a, std::string_view b);

template <class T>
bool DecodeValue(Decoder& d, T& v, const FieldRef* field);

template <class C>
struct RecordInfo {
  static constexpr auto kFields = C::Fields();
  static constexpr size_t kCount = std::tuple_size_v<decltype(kFields)>;

  template <size_t I>
  static constexpr std::string_view KeyOf() {
    constexpr auto f = std::get<I>(kFields);
    return f.Key().empty() ? f.name : f.Key();
  }

  // The key in quotes, for keys that no escaping changes (the writer copies it as it is).
  template <size_t I>
  static constexpr auto kQuotedKey = [] {
    constexpr std::string_view key = KeyOf<I>();
    std::array<char, key.size() + 2> quoted{};
    quoted.front() = '"';
    for (size_t k = 0; k < key.size(); ++k) quoted[k + 1] = key[k];
    quoted.back() = '"';
    return quoted;
  }();

  template <size_t I>
  static void WriteKey(Writer& w) {
    if constexpr (PlainKey(KeyOf<I>())) {
      w.QuotedKey(std::string_view(kQuotedKey<I>.data(), kQuotedKey<I>.size()));
    } else {
      w.Key(KeyOf<I>());
    }
  }

  struct Entry {
    std::string_view key;
    bool read;  // false for fields never read from nor written to JSON
  };
  static constexpr std::array<Entry, kCount> kEntries = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Entry, kCount>{Entry{KeyOf<I>(), !std::get<I>(kFields).Skipped()}...};
  }
  (std::make_index_sequence<kCount>{});

  template <size_t I>
  static bool DecodeField(Decoder& d, C& c) {
    static constexpr FieldRef kRef{RecordName<C>(), KeyOf<I>()};
    return DecodeValue(d, c.*(std::get<I>(kFields).member), &kRef);
  }

  using DecodeFn = bool (*)(Decoder&, C&);
  static constexpr std::array<DecodeFn, kCount> kDecoders = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<DecodeFn, kCount>{&DecodeField<I>...};
  }
  (std::make_index_sequence<kCount>{});

  // Keys matched in place: when every key that is read is plain ASCII and no two are the same,
  // a key in the input that is byte for byte one of them, with its closing quote and the colon
  // right after, names that field whatever order the fields are tried in (no such key is the start
  // of another, since a key holds no '"'). Each pattern is the key, '"' and ':' padded to whole
  // blocks, with a mask of the bytes that count. The fields to try are picked by a set of bits.
  using FieldBits = uint64_t;
  static constexpr size_t kMostFastFields = std::numeric_limits<FieldBits>::digits;
  static constexpr bool kFastKeys = [] {
    if (kCount > kMostFastFields) return false;
    for (size_t i = 0; i < kCount; ++i) {
      if (!kEntries[i].read) continue;
      for (const char c : kEntries[i].key) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
      }
      for (size_t j = 0; j < i; ++j) {
        if (kEntries[j].read && kEntries[j].key == kEntries[i].key) return false;
      }
    }
    return true;
  }();
  static_assert(!kFastKeys || kCount <= kMostFastFields, "a field beyond the bits of FieldBits");
  static constexpr size_t kKeyBlocks = [] {
    size_t most = 0;
    for (const Entry& e : kEntries) {
      if (e.read && e.key.size() + 2 > most) most = e.key.size() + 2;
    }
    return (most + bytes::kBlock - 1) / bytes::kBlock;
  }();
  // Bytes that must be readable at the key for MatchKey.
  static constexpr size_t kKeyBytes = kKeyBlocks * bytes::kBlock;
  struct KeyPattern {
    std::array<char, kKeyBytes> bytes{};
    std::array<uint32_t, kKeyBlocks> mask{};
  };
  static constexpr std::array<KeyPattern, kCount> kPatterns = [] {
    std::array<KeyPattern, kCount> all{};
    for (size_t i = 0; i < kCount; ++i) {
      const std::string_view key = kEntries[i].key;
      const size_t len = kEntries[i].read ? key.size() + 2 : 0;
      for (size_t k = 0; k < len && k < kKeyBytes; ++k) {
        all[i].bytes[k] = k < key.size() ? key[k] : k == key.size() ? '"' : ':';
        all[i].mask[k / bytes::kBlock] |= uint32_t{1} << (k % bytes::kBlock);
      }
    }
    return all;
  }();

  // With kFastKeys: the fields whose key starts with an ASCII byte.
  static constexpr std::array<FieldBits, 128> kByFirst = [] {
    std::array<FieldBits, 128> all{};
    for (size_t i = 0; i < kCount && i < kMostFastFields; ++i) {
      if (kEntries[i].read) all[static_cast<unsigned char>(kPatterns[i].bytes[0]) & 127] |= FieldBits{1} << i;
    }
    return all;
  }();

  // With kFastKeys: the field whose key, closing quote and colon start at p (kKeyBytes readable),
  // or -1 when none is there (the key may still match another way). The field after the previous
  // one is tried first, then those whose key starts with the same byte, a block at a time.
  static int MatchKey(const char* p, size_t hint) {
    if constexpr (!bytes::kFast) {
      return MatchKeyPlain(p);
    } else {
      using bytes::Block;
      const Block head = Block::Load(p);
      auto at = [&](size_t i) {
        const KeyPattern& k = kPatterns[i];
        if (!kEntries[i].read) return false;
        if ((head.Same(Block::Load(k.bytes.data())).Bits() & k.mask[0]) != k.mask[0]) return false;
        for (size_t b = 1; b < kKeyBlocks; ++b) {
          const size_t off = b * bytes::kBlock;
          if ((Block::Load(p + off).Same(Block::Load(k.bytes.data() + off)).Bits() & k.mask[b]) !=
              k.mask[b]) {
            return false;
          }
        }
        return true;
      };
      if (hint < kCount && at(hint)) return static_cast<int>(hint);
      const auto first = static_cast<unsigned char>(*p);
      if (first >= kByFirst.size()) return -1;
      for (FieldBits maybe = kByFirst[first] & (hint < kCount ? ~(FieldBits{1} << hint) : ~FieldBits{0});
           maybe != 0; maybe &= maybe - 1) {
        const auto i = static_cast<size_t>(std::countr_zero(maybe));
        if (at(i)) return static_cast<int>(i);
      }
      return -1;
    }
  }
  // The plain twin of MatchKey: every field in turn, compared byte for byte.
  static int MatchKeyPlain(const char* p) {
    for (size_t i = 0; i < kCount; ++i) {
      if (kEntries[i].read && std::memcmp(p, kPatterns[i].bytes.data(), kEntries[i].key.size() + 2) == 0) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // The field that key names, or -1. Members usually come in declaration order, so the field
  // after the previous one is tried first.
  static int Find(std::string_view key, size_t hint) {
    if (hint < kCount && kEntries[hint].read && kEntries[hint].key == key) return static_cast<int>(hint);
    for (size_t i = 0; i < kCount; ++i) {
      if (kEntries[i].read && kEntries[i].key == key) return static_cast<int>(i);
    }
    for (size_t i = 0; i < kCount; ++i) {
      if (kEntries[i].read && FoldEqual(key, kEntries[i].key)) return static_cast<int>(i);
    }
    return -1;
  }
};

// At '{': decodes the members into c.
template <class C>
bool DecodeObject(Decoder& d, C& c) {
  using Info = RecordInfo<C>;
  if (!d.Enter()) return false;
  if (d.Peek() == '}') {
    bool more = false;
    d.Leave();
    return d.NextMember(&more);
  }
  size_t hint = 0;
  for (;;) {
    int idx = -1;
    if constexpr (Info::kFastKeys) {
      if (d.CanMatch(1 + Info::kKeyBytes) && d.Peek() == '"') {
        idx = Info::MatchKey(d.Here() + 1, hint);
        if (idx >= 0) {
          d.Advance(Info::kEntries[static_cast<size_t>(idx)].key.size() + 3);
          d.SkipValueSpace();
        }
      }
    }
    if (idx < 0) {
      if (d.Peek() != '"') return d.Fail("looking for beginning of object key string");
      std::string_view key;
      if (!d.ReadKey(key) || !d.ReadColon()) return false;
      idx = Info::Find(key, hint);
    }
    if (idx < 0) {
      if (!d.Skip()) return false;
    } else {
      if (!Info::kDecoders[static_cast<size_t>(idx)](d, c)) return false;
      hint = static_cast<size_t>(idx) + 1;
    }
    bool more = false;
    if (!d.NextMember(&more)) return false;
    if (!more) break;
  }
  d.Leave();
  return true;
}

// Whether a value starting with c has the JSON type that T takes (null aside).
template <class T>
bool StartsAs(char c) {
  if constexpr (kIsText<T>) {
    return c == '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    return c == 't' || c == 'f';
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return c == '-' || IsDigit(static_cast<unsigned char>(c));
  } else if constexpr (Record<T> || IsStringMap<T>::value) {
    return c == '{';
  } else if constexpr (IsVector<T>::value) {
    return c == '[';
  } else if constexpr (IsOptional<T>::value) {
    return c == 'n' || StartsAs<typename T::value_type>(c);
  } else {
    return true;  // RawValue takes any value
  }
}

template <class T>
bool DecodeValue(Decoder& d, T& v, const FieldRef* field) {
  const char c = d.Peek();
  if constexpr (std::is_same_v<T, RawValue>) {
    return d.ReadRaw(v.text);
  } else if constexpr (IsOptional<T>::value) {
    if (c == 'n') {
      v.reset();
      return d.ReadNull();
    }
    // A value of the wrong type is skipped without making the member present.
    if (!v.has_value()) {
      if (!StartsAs<typename T::value_type>(c)) return d.Mismatch(field, &TypeText<typename T::value_type>);
      v.emplace();
    }
    return DecodeValue(d, *v, field);
  } else {
    if (c == 'n') {
      // A null leaves texts, numbers, flags and records as they are and empties lists and maps.
      if constexpr (IsVector<T>::value || IsStringMap<T>::value) v.clear();
      return d.ReadNull();
    }
    if constexpr (kIsText<T>) {
      if (c == '"') return d.ReadString(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (c == 't' || c == 'f') return d.ReadBool(v);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (c == '-' || IsDigit(static_cast<unsigned char>(c))) return d.ReadInt(v, field, &TypeText<T>);
    } else if constexpr (Record<T>) {
      if (c == '{') return DecodeObject(d, v);
    } else if constexpr (IsVector<T>::value) {
      if (c == '[') {
        v.clear();
        if (!d.Enter()) return false;
        if (d.Peek() == ']') {
          bool more = false;
          d.Leave();
          return d.NextElement(&more);
        }
        ElementStack<typename T::value_type>& stack = d.Elements<typename T::value_type>();
        const size_t base = stack.size();
        bool ok = true;
        for (;;) {
          if (!DecodeValue(d, stack.Push(), field)) {
            ok = false;
            break;
          }
          bool more = false;
          if (!d.NextElement(&more)) {
            ok = false;
            break;
          }
          if (!more) break;
        }
        // After a syntax error too: v holds what was decoded, as it would have element by element.
        stack.MoveTo(v, base);
        if (!ok) return false;
        d.Leave();
        return true;
      }
    } else if constexpr (IsStringMap<T>::value) {
      if (c == '{') {
        if (!d.Enter()) return false;
        if (d.Peek() == '}') {
          bool more = false;
          d.Leave();
          return d.NextMember(&more);
        }
        for (;;) {
          if (d.Peek() != '"') return d.Fail("looking for beginning of object key string");
          std::string_view key_view;
          if (!d.ReadKey(key_view)) return false;
          std::string key(key_view);
          if (!d.ReadColon()) return false;
          // A repeated key replaces the earlier value; other keys already present stay.
          typename T::mapped_type value{};
          if (!DecodeValue(d, value, field)) return false;
          v.insert_or_assign(std::move(key), std::move(value));
          bool more = false;
          if (!d.NextMember(&more)) return false;
          if (!more) break;
        }
        d.Leave();
        return true;
      }
    } else {
      static_assert(sizeof(T) == 0, "json: member type not supported for decoding");
    }
    return d.Mismatch(field, &TypeText<T>);
  }
}

// Encoding.

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (kIsText<T>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (kIsInteger<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, RawValue>) {
    return v.text.empty();
  } else if constexpr (Record<T>) {
    return false;  // records are always written
  } else if constexpr (IsOptional<T>::value) {
    if constexpr (IsVector<typename T::value_type>::value || IsStringMap<typename T::value_type>::value) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsVariant<T>::value) {
    return std::visit([](const auto& x) { return IsEmptyValue(x); }, v);
  } else {
    return false;
  }
}

template <class T>
void EncodeValue(Writer& w, const T& v, MaybeError& err);

template <class C>
void EncodeObject(Writer& w, const C& c, MaybeError& err) {
  using Info = RecordInfo<C>;
  w.BeginObject();
  [&]<size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr auto f = std::get<I>(Info::kFields);
          if constexpr (!f.Skipped()) {
            const auto& m = c.*(f.member);
            if constexpr (f.OmitEmpty()) {
              if (IsEmptyValue(m)) return;
            }
            Info::template WriteKey<I>(w);
            EncodeValue(w, m, err);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<Info::kCount>{});
  w.EndObject();
}

template <class T>
void EncodeValue(Writer& w, const T& v, MaybeError& err) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, text::Str>) {
    w.String(v.view());
  } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (kIsInteger<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (kIsInteger<T>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, RawValue>) {
    if (v.text.empty()) {
      w.Null();
    } else if (MaybeError e = w.Raw(v.text)) {
      // Keep the output balanced; the error decides the outcome.
      w.Null();
      if (!err) err = std::move(e);
    }
  } else if constexpr (Record<T>) {
    EncodeObject(w, v, err);
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) {
      EncodeValue(w, *v, err);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) EncodeValue(w, e, err);
    w.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      EncodeValue(w, e, err);
    }
    w.EndObject();
  } else if constexpr (IsVariant<T>::value) {
    std::visit([&](const auto& x) { EncodeValue(w, x, err); }, v);
  } else {
    static_assert(sizeof(T) == 0, "json: member type not supported for encoding");
  }
}

template <class T>
MaybeError DecodeDocument(Decoder& d, T& v) {
  d.SkipSpace();
  if (d.AtEnd()) {
    d.Fail("");
  } else if (DecodeValue(d, v, nullptr)) {
    d.SkipSpace();
    if (!d.AtEnd()) d.Fail("after top-level value");
  }
  return d.Finish();
}

}  // namespace internal

template <class T>
MaybeError Unmarshal(std::string_view data, T& v) {
  internal::Decoder d(data);
  return internal::DecodeDocument(d, v);
}

template <class T>
MaybeError UnmarshalBorrowing(std::string_view data, T& v) {
  internal::Decoder d(data, /*borrow=*/true);
  return internal::DecodeDocument(d, v);
}

template <class T>
MaybeError Encode(Writer& w, const T& v) {
  MaybeError err;
  internal::EncodeValue(w, v, err);
  return err;
}

template <class T>
Result<std::string> Marshal(const T& v, WriterOptions opts) {
  Result<std::string> r;
  Writer w(r.value, opts);
  r.err = Encode(w, v);
  return r;
}

}  // namespace ostravel::json
