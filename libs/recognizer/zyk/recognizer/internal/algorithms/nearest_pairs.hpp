#pragma once

// Pairs the items of two lists nearest first: of the pairs that may be
// made, the nearest is taken, then the nearest of those left whose items are
// both still free, and so on.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::features {

struct candidate_pair {
    float distance;
    std::size_t first;  // the item's index in the first list
    std::size_t second; // in the second
};

// For each of the first list's `first_count` items, the index of the second
// list's item it is paired with, or -1. Pairs equally near are taken in the
// order given.
[[nodiscard]] std::vector<std::int32_t> pair_nearest_first(
    std::vector<candidate_pair> pairs, std::size_t first_count, std::size_t second_count);

} // namespace zyk::features
