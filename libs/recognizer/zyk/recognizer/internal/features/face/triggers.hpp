#pragma once

// The triggers: yes/no events of the first face's expression, made afresh
// every frame. A face of the tracking engine (kind 0) is judged by a fixed
// decision tree over its latents, a face of the head-model pipelines (kind 1)
// by thresholds on its action units. Face tracking requested by number
// brings all five.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/algorithms/feature_results.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/interfaces/frame_data.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>

#include <cstddef>
#include <span>
#include <utility>

namespace zyk::features {

// The fewest latents the decision trees read (index 48 is the highest) and
// the fewest action-unit values the thresholds read (index 38).
inline constexpr std::size_t trigger_latents = 49;
inline constexpr std::size_t trigger_action_units = 39;

// The first face of the frame's face-tracking result (whose absence is the
// frame-data error); null when the result has no face records.
[[nodiscard]] const face_data* first_tracked_face(const frame_data& frame);

// The face's latents, refused with a located error when fewer than the trees
// read.
[[nodiscard]] std::span<const float> trigger_latents_of(const face_data& face);

// The first action-unit item of the frame, null when there is none; refused
// with a located error when it holds fewer values than the thresholds read.
[[nodiscard]] const action_unit* trigger_action_units_of(const frame_data& frame);

// What a trigger decides for the frame: `Decision` holds the default, and
// check_tree / check_action_units for each kind of face.
template<typename Trigger, typename Decision>
[[nodiscard]] std::pair<bool, Decision> decide_trigger(const frame_data& frame, Decision fallback)
{
    const face_data* face = first_tracked_face(frame);
    if (face == nullptr) {
        return {false, fallback};
    }
    if (face->face_rect.valid != 0) {
        if (face->model_kind == face_model_kind::engine) {
            return {true, Trigger::check_tree(trigger_latents_of(*face))};
        }
        if (face->model_kind == face_model_kind::head_model) {
            if (const action_unit* units = trigger_action_units_of(frame)) {
                return {true, Trigger::check_action_units(*units)};
            }
        }
    }
    return {true, fallback};
}

// A trigger with one flag, written as the simple event `Event`.
template<typename Derived, typename Event>
class flag_trigger : public base<Derived> {
public:
    explicit flag_trigger(const feature_rule& rule)
        : base<Derived>(rule)
    {
    }

    // One event every frame; none for a result without face records.
    void process_impl(zyk::frame_data& frame) override
    {
        const auto [has_face_records, value] = decide_trigger<Derived>(frame, false);
        if (has_face_records) {
            frame.add_event(make_recognition_event<Event>(value));
        }
    }
};

class open_mouth : public flag_trigger<open_mouth, mouth_open_event> {
public:
    static const feature_rule rule;

    open_mouth()
        : flag_trigger(rule)
    {
    }
    [[nodiscard]] static bool check_tree(std::span<const float> l) noexcept;
    [[nodiscard]] static bool check_action_units(const action_unit& units) noexcept;
};

class smile : public flag_trigger<smile, smile_event> {
public:
    static const feature_rule rule;

    smile()
        : flag_trigger(rule)
    {
    }
    [[nodiscard]] static bool check_tree(std::span<const float> l) noexcept;
    [[nodiscard]] static bool check_action_units(const action_unit& units) noexcept;
};

class raised_brows : public flag_trigger<raised_brows, brows_raised_event> {
public:
    static const feature_rule rule;

    raised_brows()
        : flag_trigger(rule)
    {
    }
    [[nodiscard]] static bool check_tree(std::span<const float> l) noexcept;
    [[nodiscard]] static bool check_action_units(const action_unit& units) noexcept;
};

class shifted_brows : public flag_trigger<shifted_brows, brows_shifted_event> {
public:
    static const feature_rule rule;

    shifted_brows()
        : flag_trigger(rule)
    {
    }
    [[nodiscard]] static bool check_tree(std::span<const float> l) noexcept;
    [[nodiscard]] static bool check_action_units(const action_unit& units) noexcept;
};

// Each eye's flag is true when that eye is not closed; both stay true when
// nothing can be decided.
class eyes_closed : public base<eyes_closed> {
public:
    static const feature_rule rule;

    // Closed, first eye then second.
    using closed = std::pair<bool, bool>;

    eyes_closed()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data& frame) override;

    [[nodiscard]] static closed check_tree(std::span<const float> l) noexcept;
    [[nodiscard]] static closed check_action_units(const action_unit& units) noexcept;
};

} // namespace zyk::features
