#pragma once

// The recognizer features that copy a segmentation feature's GPU mask into
// the frame data, so that frame-data capture can record the mask.

#include <cstdint>
#include <set>
#include <unordered_map>

namespace zyk {

// Segmentation feature class identifier -> mask-copy feature class
// identifier (eyes, hair, background, skin and lips masks).
[[nodiscard]] std::unordered_map<std::uint64_t, std::uint64_t> make_mask_copy_features();

// Adds to `request` the mask-copy feature of every segmentation feature it
// holds (frame-data capture starts).
void add_mask_copy_features(
    const std::unordered_map<std::uint64_t, std::uint64_t>& table, std::set<std::uint64_t>& request);
// Removes every mask-copy feature of the table from `request`, whether or
// not its segmentation feature is there (frame-data capture stops).
void remove_mask_copy_features(
    const std::unordered_map<std::uint64_t, std::uint64_t>& table, std::set<std::uint64_t>& request);

} // namespace zyk
