// Where a text goes when it is written piece by piece (a template rendering, say), so that it can
// land in its final form at once (escaped inside a report, for one) instead of being built whole
// first and copied.
#pragma once

#include <string>
#include <string_view>

namespace ostravel::text {

class Sink {
 public:
  // Adds the next piece of the text.
  virtual void Append(std::string_view piece) = 0;
  // Adds a piece of a template's own text (as opposed to a value put into it); by default like
  // any other piece.
  virtual void AppendText(std::string_view piece) { Append(piece); }

 protected:
  ~Sink() = default;
};

// Appends the pieces as they are.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void Append(std::string_view piece) override { out_.append(piece); }

 private:
  std::string& out_;
};

}  // namespace ostravel::text
