/*
 * Matches two lists greedily by sorting the candidates by distance and accepting each whose two
 * items are still free.
 */
#include <zyk/recognizer/internal/algorithms/nearest_pairs.hpp>

#include <algorithm>

namespace zyk::features {

std::vector<std::int32_t> pair_nearest_first(
    std::vector<candidate_pair> pairs, std::size_t first_count, std::size_t second_count)
{
    std::stable_sort(pairs.begin(), pairs.end(),
        [](const candidate_pair& a, const candidate_pair& b) { return a.distance < b.distance; });
    std::vector<std::int32_t> paired(first_count, -1);
    std::vector<bool> second_taken(second_count, false);
    for (const candidate_pair& p : pairs) {
        // Indices are not checked, so they must lie below the two counts. An accepted pair is
        // never undone for a better total.
        if (paired[p.first] < 0 && !second_taken[p.second]) {
            paired[p.first] = static_cast<std::int32_t>(p.second);
            second_taken[p.second] = true;
        }
    }
    return paired;
}

} // namespace zyk::features
