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

// A text made on demand into a sink.
class Source {
 public:
  // Writes the text; false when it could not be made, and then what it wrote is to be dropped
  // (the text stands as "").
  virtual bool WriteTo(Sink& sink) const = 0;

 protected:
  ~Source() = default;
};

}  // namespace ostravel::text
