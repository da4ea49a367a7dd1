#pragma once

// The action units of the first tracked face and its filtered head angles:
// 51 intensities in 0..1 (value 11 up to 1.5 for engine faces). Engine faces
// (kind 0) are measured from their latents and mesh, faces of the head-model
// pipelines (kind 1) from their shape coefficients. Both regressors first
// learn the neutral face over ten frames after a reset, during which every
// value is 0. Every value is finite: one that is not a number is held as 0.
// The state belongs to the feature instance.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zyk::features {

inline constexpr std::size_t action_unit_count = 51;
// The fewest latents and vertex floats each path reads.
inline constexpr std::size_t mesh_au_latents = 49;
inline constexpr std::size_t mesh_au_vertex_floats = 3 * 3298;
inline constexpr std::size_t coefficient_au_latents = 36;
// The frames of the neutral calibration.
inline constexpr std::uint32_t au_calibration_frames = 10;

using au_values = std::array<float, action_unit_count>;

// Smooths three head angles: slowly while the head is still, faster as it
// moves.
class head_angle_filter {
public:
    [[nodiscard]] std::array<float, 3> apply(const std::array<float, 3>& angles, bool reset) noexcept;

private:
    bool m_first_call = true;
    std::array<float, 3> m_smooth{};
    std::array<float, 3> m_previous{};
};

// Action units of an engine face from its latents and mesh vertices.
class mesh_au_regressor {
public:
    void run(std::span<const float> latents, std::span<const float> vertices, au_values& values, float angle0,
        float angle1, bool reset) noexcept;

private:
    static constexpr std::size_t sets = 43;
    std::uint32_t m_count = 0;
    std::array<float, sets> m_sum_m{};
    std::array<float, sets> m_sum_l{};
    float m_gap = 0.0f;
    bool m_smooth_first = true;
    au_values m_raw{};
    au_values m_smooth{};
};

// Action units of a head-model face from its 30 shape coefficients.
class coefficient_au_regressor {
public:
    void run(std::span<const float> coefficients, au_values& values, bool reset) noexcept;

private:
    std::uint32_t m_count = 0;
    float m_gap1 = 0.0f;
    float m_gap2 = 0.0f;
    bool m_symmetric = false;
    std::array<bool, 2> m_latch{};
    std::array<float, 2> m_smooth{};
};

class actionunits : public base<actionunits> {
public:
    static const feature_rule rule;

    actionunits()
        : base(rule)
    {
    }

    // Leaves a frame that already has action units alone. A result without
    // face records gets no event; an absent first face an event without
    // items. Too few latents or vertices for the face's kind are refused
    // with a located error. A face whose head angles, latents or (engine
    // faces) vertices are not all finite gets an event without items and
    // leaves the state as it was.
    void process_impl(zyk::frame_data& frame) override;

    void reset() override
    {
        m_reset_pending = true;
        m_last_face_count = 0;
    }

private:
    bool m_reset_pending = true;
    std::uint32_t m_last_face_count = 0;
    head_angle_filter m_angles;
    mesh_au_regressor m_mesh;
    coefficient_au_regressor m_coefficients;
};

} // namespace zyk::features
