/*
 * Builds a lookup from segmentation feature ids to mask-copy feature ids, then uses it to widen a
 * caller's request set or to strip those ids out again; the functions keep no state between calls.
 */
#include <zyk/effect_player/internal/capture/mask_copy_features.hpp>

#include <zyk/recognizer/feature_classes.hpp>

namespace zyk {

std::unordered_map<std::uint64_t, std::uint64_t> make_mask_copy_features()
{
    std::unordered_map<std::uint64_t, std::uint64_t> table;
    for (const auto& [segmentation, mask_copy] : feature_classes::mask_copy_pairs()) {
        // emplace keeps the first entry if a segmentation id appears twice.
        table.emplace(segmentation, mask_copy);
    }
    return table;
}

void add_mask_copy_features(
    const std::unordered_map<std::uint64_t, std::uint64_t>& table, std::set<std::uint64_t>& request)
{
    for (const auto& [segmentation, mask_copy] : table) {
        if (request.count(segmentation) != 0) {
            request.insert(mask_copy);
        }
    }
}

void remove_mask_copy_features(
    const std::unordered_map<std::uint64_t, std::uint64_t>& table, std::set<std::uint64_t>& request)
{
    for (const auto& entry : table) {
        request.erase(entry.second);
    }
}

} // namespace zyk
