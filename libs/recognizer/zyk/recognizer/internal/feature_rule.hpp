#pragma once

// The rule of one built-in feature: everything the recognizer knows of it
// besides its code. A feature class declares its rule as the static member
// `rule` and its source file defines it beside the class; the feature's
// constructor takes its display name and thread flag from it, and the
// registry (internal/feature_table.cpp) reads the rest. A feature whose
// network is not shipped is a rule alone (features/placeholders.hpp).

#include <zyk/recognizer/interfaces/feature.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>
#include <zyk/types/identified_class.hpp>
#include <zyk/types/interfaces/feature_id.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

namespace zyk::features {

// Which scheduler slot a feature's task goes to (the recognizer's primary or
// secondary scheduler; both are the shared thread pool unless set).
enum class run_mode : std::int32_t {
    // Short steps without a network: face tracking's own features, action
    // units, triggers, measures. Primary slot.
    light = 0,
    // Features a host registers for the secondary slot (add_feature's flag).
    // No built-in feature uses it.
    secondary = 1,
    // Networks, their placeholders and the mask read-backs. Primary slot as
    // well: only run mode 1 selects the secondary one.
    heavy = 2,
};

enum class scheduler_slot { primary, secondary };

[[nodiscard]] constexpr scheduler_slot scheduler_slot_of(run_mode mode) noexcept
{
    switch (mode) {
    case run_mode::light:
    case run_mode::heavy: return scheduler_slot::primary;
    case run_mode::secondary: return scheduler_slot::secondary;
    }
    return scheduler_slot::primary;
}

struct feature_rule;

using feature_factory_fn = std::shared_ptr<interfaces::feature> (*)(const feature_rule&, options_storage&);

// What a rule says of its feature, written out in the feature's source file.
struct feature_details {
    static constexpr std::size_t max_deps = 8;

    // Reported by every instance; never looked up.
    const char* name = "";
    // The features this one reads, each standing earlier in the table; the
    // first empty slot ends them.
    std::array<const feature_rule*, max_deps> deps{};
    features::run_mode run_mode = features::run_mode::light;
    // The feature drives something bound to one thread (the face tracking
    // engine's contexts, the landmark network): its task runs on the
    // recognizer's processing thread.
    bool on_processing_thread = false;
    // The public number a host requests it by, if any.
    std::optional<interfaces::feature_id> public_id = std::nullopt;
    // Requesting face tracking by number brings it along.
    bool comes_with_face_tracking = false;
    // Copies the GPU mask of its one dependency into memory.
    bool reads_back_mask = false;
    // Left out of the early passes of video-frame processing.
    bool skipped_in_early_video_passes = false;
};

// Builds a feature of class X from the recognizer's options: the feature's
// constructor takes the options, the options' GPU context, or nothing.
template<typename X>
std::shared_ptr<interfaces::feature> make_feature(const feature_rule& /*rule*/, options_storage& options)
{
    if constexpr (std::is_constructible_v<X, options_storage&>) {
        return std::make_shared<X>(options);
    } else if constexpr (std::is_constructible_v<X, egl_context&>) {
        return std::make_shared<X>(options.gl_context);
    } else {
        return std::make_shared<X>();
    }
}

struct feature_rule : feature_details {
    class_id<std::uint64_t> id;
    feature_factory_fn factory;

    // The rule of feature class X.
    template<typename X>
    [[nodiscard]] static constexpr feature_rule of(const feature_details& details) noexcept
    {
        return feature_rule{details, identified_class<std::uint64_t, X>::id, &make_feature<X>};
    }

    // A rule without a class of its own (features/placeholders.hpp): `self`,
    // the rule being defined, is its identifier, and `factory` builds the
    // feature from the rule.
    [[nodiscard]] static constexpr feature_rule placeholder(
        const feature_rule& self, const feature_details& details, feature_factory_fn factory) noexcept
    {
        return feature_rule{details, class_id<std::uint64_t>{&self}, factory};
    }

    // A feature of this rule.
    [[nodiscard]] std::shared_ptr<interfaces::feature> make(options_storage& options) const
    {
        return factory(*this, options);
    }
};

} // namespace zyk::features
