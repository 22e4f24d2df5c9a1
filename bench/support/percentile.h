// The q-quantile (0 to 1) of a set of samples, by the nearest rank below;
// 0 for no samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace twk::bench {

inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace twk::bench
