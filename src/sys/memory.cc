#include "sys/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define OSTRAVEL_GLIBC_MALLOC 1
#endif
// Sanitizers bring their own allocator; the heap below is then not where allocations come from.
#if defined(__SANITIZE_ADDRESS__)
#undef OSTRAVEL_GLIBC_MALLOC
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#undef OSTRAVEL_GLIBC_MALLOC
#endif
#endif

namespace ostravel::sys {

void AdviseHugePages(const void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void ReserveLarge(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
  s.reserve(n);
  if (s.capacity() >= kLargeBuffer) AdviseHugePages(s.data(), s.capacity() + 1);
}

namespace {

std::string& Kept() {
  thread_local std::string kept;
  return kept;
}

}  // namespace

std::string TakeBuffer(size_t n) {
  std::string s = TakeBufferToOverwrite(n);
  s.clear();
  return s;
}

std::string TakeBufferToOverwrite(size_t n) {
  std::string s;
  if (Kept().capacity() >= n) {
    s.swap(Kept());
    return s;
  }
  if (n < kLargeBuffer) {
    s.reserve(n);
    return s;
  }
  std::string().swap(Kept());  // drop the smaller kept buffer first
  try {
    ReserveLarge(s, n <= SIZE_MAX / 2 ? 2 * n : n);
  } catch (const std::bad_alloc&) {
    ReserveLarge(s, n);  // no room to spare; what was asked for is still possible
  } catch (const std::length_error&) {
    ReserveLarge(s, n);
  }
  return s;
}

void KeepBuffer(std::string&& s) {
  if (s.capacity() < kLargeBuffer || s.capacity() <= Kept().capacity()) return;
  Kept().swap(s);
}

namespace {

constexpr size_t kReserve = size_t{2} << 20;
void* reserve = nullptr;

}  // namespace

void KeepMemoryReserve() {
  if (reserve == nullptr) reserve = std::malloc(kReserve);
}

void ReleaseMemoryReserve() {
  std::free(reserve);
  reserve = nullptr;
}

void PrepareHeap(size_t n) {
#ifdef OSTRAVEL_GLIBC_MALLOC
  if (n < kLargeBuffer) return;
  n = std::min<size_t>(n, INT_MAX / 2);
  // Large buffers always come straight from the kernel (and go back when freed); everything
  // smaller comes from the heap, which is no longer trimmed.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  const size_t top = ::mallinfo2().keepcost;  // free room at the heap's end
  if (top >= n - n / 8) return;               // prepared already
  // A block just larger than that room makes the heap grow, by the block and the pad.
  ::mallopt(M_TOP_PAD, static_cast<int>(n));
  void* block = std::malloc(top + 4096);
  char* const end = static_cast<char*>(::sbrk(0));
  char* const start = static_cast<char*>(block);
  if (block != nullptr && start < end && static_cast<size_t>(end - start) <= top + n + (size_t{4} << 20)) {
    AdviseHugePages(start, static_cast<size_t>(end - start));
  }
  std::free(block);
  ::mallopt(M_TOP_PAD, 128 * 1024);
#else
  (void)n;
#endif
}

}  // namespace ostravel::sys
