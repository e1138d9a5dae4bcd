// Memory placement for the few large things a run holds: the state document's text, the decoded
// state and each output buffer. A run touches tens or hundreds of megabytes once, front to back;
// with 4 KiB pages the page faults of that first touch cost more than the work itself, so large
// buffers and the heap that the decoded state grows into get huge-page advice.
//
// These are hints: where the platform has no such advice they do nothing, and behaviour never
// depends on them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace ostravel::sys {

// Buffers from this size on are worth the advice.
inline constexpr size_t kLargeBuffer = size_t{4} << 20;

// Asks the kernel to back the whole pages of [p, p + n) with huge pages where it can.
void AdviseHugePages(const void* p, size_t n);

// Makes room for at least n bytes in s without changing its content; a large buffer gets huge-page
// advice.
void ReserveLarge(std::string& s, size_t n);

// Large text buffers that a run fills one after another (the document read, each report, the
// document saved) share their storage, so that its pages are faulted in once rather than once per
// buffer. TakeBuffer returns an empty string with room for at least n bytes: the kept buffer when it
// is large enough, otherwise a new one with room to spare (twice n), since the next taker may need
// more. KeepBuffer keeps s's storage for the next taker when it is large; one buffer is kept per
// thread.
std::string TakeBuffer(size_t n);
void KeepBuffer(std::string&& s);
// TakeBuffer for a caller that overwrites what it takes: the kept buffer comes as its last user
// left it (size and bytes), so that making it as long as needed fills only what it did not hold.
std::string TakeBufferToOverwrite(size_t n);

// A buffer taken on construction and kept again on destruction.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t n) : s_(TakeBuffer(n)) {}
  ~ScratchBuffer() { KeepBuffer(std::move(s_)); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  std::string& str() { return s_; }

 private:
  std::string s_;
};

// Readies the allocator for about n bytes of small allocations that are about to follow (a
// document being decoded): the heap grows once by that much, with huge-page advice, and what is
// freed later stays with the process, which is short-lived.
void PrepareHeap(size_t n);

// A block of memory set aside at start-up and given back when memory runs out, so that what
// follows (one log line, the end of the process) has room. Where the heap cannot grow, the
// allocator asks the kernel for a megabyte at a time, so the block is larger than that.
void KeepMemoryReserve();
void ReleaseMemoryReserve();

}  // namespace ostravel::sys
