// Copying the short byte runs that formatting and escaping deal in: a name, a version, a piece of
// a format. A library call costs more than such a copy, so runs of up to sixteen bytes are moved
// in at most two overlapping words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostravel::text {

// Copies n <= 16 bytes from p to q.
inline void CopyUpTo16(char* q, const char* p, size_t n) {
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    std::memcpy(q, &head, 8);
    std::memcpy(q + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    std::memcpy(q, &head, 4);
    std::memcpy(q + n - 4, &tail, 4);
  } else if (n > 0) {
    q[0] = p[0];
    q[n / 2] = p[n / 2];
    q[n - 1] = p[n - 1];
  }
}

// Copies n bytes from p to q (p may be null when n is 0); returns q + n.
inline char* CopyBytes(char* q, const char* p, size_t n) {
  if (n <= 16) {
    CopyUpTo16(q, p, n);
  } else {
    std::memcpy(q, p, n);
  }
  return q + n;
}

}  // namespace ostravel::text
