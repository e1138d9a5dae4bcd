// The text members of decoded records. A state document holds hundreds of thousands of texts;
// most of them decode to their own bytes, so a record can point at them where they stand in the
// document's text instead of copying each one into an allocation of its own. A Str is either
// such a borrowed view (made only by Borrow, whose caller keeps the text alive and unchanged for
// as long as the Str and its moved-to successors live) or an owned copy. It is sixteen bytes,
// half a std::string, since records are mostly texts.
//
// Copies are always owned, so a copy never outlives what it was copied from by accident; moves
// hand the view or the allocation over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace ostravel::text {

class Str {
 public:
  Str() noexcept = default;
  Str(std::string_view s) { Own(s); }  // NOLINT(google-explicit-constructor): a text is a text
  Str(const std::string& s) : Str(std::string_view(s)) {}
  Str(const char* s) : Str(std::string_view(s)) {}
  Str(const Str& o) : Str(o.view()) {}
  Str(Str&& o) noexcept : p_(o.p_), n_(o.n_) { o.Clear(); }
  ~Str() { Release(); }

  Str& operator=(const Str& o) {
    if (this != &o) *this = o.view();
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    if (this != &o) {
      Release();
      p_ = o.p_;
      n_ = o.n_;
      o.Clear();
    }
    return *this;
  }
  Str& operator=(std::string_view s) {
    Str t(s);
    swap(t);
    return *this;
  }
  Str& operator=(const std::string& s) { return *this = std::string_view(s); }
  Str& operator=(const char* s) { return *this = std::string_view(s); }

  // A view of s, which must outlive the Str (see above).
  static Str Borrow(std::string_view s) noexcept {
    Str r;
    if (!s.empty()) {
      r.p_ = s.data();
      r.n_ = s.size();
    }
    return r;
  }

  void swap(Str& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
  }

  std::string_view view() const noexcept { return {p_, size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return p_; }
  size_t size() const noexcept { return static_cast<size_t>(n_ & ~kOwned); }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return p_; }
  const char* end() const noexcept { return p_ + size(); }
  char operator[](size_t i) const noexcept { return p_[i]; }
  char front() const noexcept { return p_[0]; }
  char back() const noexcept { return p_[size() - 1]; }
  bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
  bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }
  size_t find(std::string_view p, size_t pos = 0) const noexcept { return view().find(p, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::string_view substr(size_t pos, size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  // Whether the bytes are the Str's own rather than borrowed.
  bool owned() const noexcept { return (n_ & kOwned) != 0; }

  bool operator==(const Str& o) const noexcept { return view() == o.view(); }
  bool operator==(std::string_view o) const noexcept { return view() == o; }
  bool operator==(const char* o) const noexcept { return view() == std::string_view(o); }
  bool operator==(const std::string& o) const noexcept { return view() == std::string_view(o); }
  auto operator<=>(const Str& o) const noexcept { return view() <=> o.view(); }
  auto operator<=>(std::string_view o) const noexcept { return view() <=> o; }

  friend std::string operator+(const Str& a, const Str& b) { return Cat(a.view(), b.view()); }
  friend std::string operator+(const Str& a, std::string_view b) { return Cat(a.view(), b); }
  friend std::string operator+(const Str& a, const char* b) { return Cat(a.view(), b); }
  friend std::string operator+(std::string_view a, const Str& b) { return Cat(a, b.view()); }
  friend std::string operator+(const std::string& a, const Str& b) { return Cat(a, b.view()); }
  friend std::string operator+(const char* a, const Str& b) { return Cat(a, b.view()); }
  friend std::ostream& operator<<(std::ostream& os, const Str& s) { return os << s.view(); }

 private:
  static constexpr uint64_t kOwned = uint64_t{1} << 63;

  static std::string Cat(std::string_view a, std::string_view b) {
    std::string r;
    r.reserve(a.size() + b.size());
    r.append(a).append(b);
    return r;
  }

  void Own(std::string_view s) {
    if (s.empty()) return;
    char* q = new char[s.size()];
    std::memcpy(q, s.data(), s.size());
    p_ = q;
    n_ = s.size() | kOwned;
  }
  void Release() noexcept {
    if (owned()) delete[] p_;
  }
  void Clear() noexcept {
    p_ = "";
    n_ = 0;
  }

  const char* p_ = "";
  uint64_t n_ = 0;
};

inline void swap(Str& a, Str& b) noexcept {
  a.swap(b);
}

}  // namespace ostravel::text

template <>
struct std::hash<ostravel::text::Str> {
  size_t operator()(const ostravel::text::Str& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
