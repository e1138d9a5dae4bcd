// Membership test over any list whose elements compare with ==. Part of the reusable utility
// component: it knows nothing of Ostravel's records.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

namespace ostravel::arrayx {

// True when some element of arr equals e exactly.
template <class T, class U>
bool In(std::span<const T> arr, const U& e) {
  return std::find(arr.begin(), arr.end(), e) != arr.end();
}

template <class T, class A, class U>
bool In(const std::vector<T, A>& arr, const U& e) {
  return In(std::span<const T>(arr.data(), arr.size()), e);
}

}  // namespace ostravel::arrayx
