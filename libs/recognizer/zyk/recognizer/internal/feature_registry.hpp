#pragma once

#include <zyk/recognizer/interfaces/feature.hpp>
#include <zyk/recognizer/internal/feature_rule.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>
#include <zyk/types/interfaces/feature_id.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zyk::features {

using feature_factory = std::function<std::shared_ptr<interfaces::feature>(options_storage&)>;

// One feature the recognizer can run. Dependencies come first in `deps`; the
// first 0 ends them.
struct feature_registry_entry {
    static constexpr std::size_t max_deps = feature_details::max_deps;

    std::uint64_t id = 0;
    feature_factory factory;
    std::array<std::uint64_t, max_deps> deps{};
    features::run_mode run_mode = features::run_mode::light;
};

// The built-in features in execution order (the feature table's): every
// dependency stands before the features that need it.
[[nodiscard]] std::vector<feature_registry_entry> build_registry();

// The class identifier of a public feature number; 0 for a number that names
// no feature.
[[nodiscard]] std::uint64_t feature_id_to_class_id(interfaces::feature_id id) noexcept;

// The five trigger features that a request for face tracking by number brings.
[[nodiscard]] std::array<std::uint64_t, 5> face_tracking_triggers() noexcept;

// The five features that copy GPU masks into memory, each after the feature
// that makes its mask: (producer, read-back) in table order.
[[nodiscard]] std::array<std::pair<std::uint64_t, std::uint64_t>, 5> mask_read_back_pairs() noexcept;

} // namespace zyk::features
