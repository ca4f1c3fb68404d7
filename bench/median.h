// The median of a benchmark's repeated measurements: the middle one of an
// odd count, the upper middle of an even one.
#pragma once

#include <algorithm>
#include <vector>

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
