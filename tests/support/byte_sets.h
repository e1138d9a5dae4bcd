// Checking a byte set of bytes/bytes.h: its block test (Set::In) must find exactly the bytes of
// its definition (Set::Has), with the fast blocks and with the plain ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "bytes/bytes.h"

namespace ostravel::testing {

// Every byte value at every place of a block, the other places filled with bytes that change
// with the value and the place, so that every value also stands next to many others.
template <class Set>
void ExpectBlocksFindTheSet() {
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned at = 0; at < bytes::kBlock; ++at) {
      char block[bytes::kBlock];
      uint32_t want = 0;
      for (unsigned k = 0; k < bytes::kBlock; ++k) {
        const auto b = static_cast<unsigned char>(k == at ? c : c * 7 + k * 37 + 11);
        block[k] = static_cast<char>(b);
        if (Set::Has(b)) want |= uint32_t{1} << k;
      }
      ASSERT_EQ(Set::In(bytes::Block::Load(block)).Bits(), want) << "byte " << c << " at " << at;
      ASSERT_EQ(Set::In(bytes::PlainBlock::Load(block)).Bits(), want) << "byte " << c << " at " << at;
    }
  }
}

}  // namespace ostravel::testing
