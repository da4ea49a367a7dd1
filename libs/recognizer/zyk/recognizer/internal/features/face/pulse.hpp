#pragma once

// The heart rate from the colour of the facial skin over time.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace zyk::features {

// A sliding-window spectral estimate of the strongest rate (beats per minute)
// of a signal in a band of whole rates, with running sums so that a sample
// costs one pass over the bins.
class pulse_estimator {
public:
    pulse_estimator(double window_ms, int min_bpm, int max_bpm, double first_value);

    // Adds the value at time t (ms, from the estimator's start) and returns
    // the rate of the spectrum's peak, limited to 5 per second of change,
    // truncated; -1 when the spectrum has no clear peak.
    int add_sample(double t, double value);

    [[nodiscard]] int sample_count() const noexcept { return m_sample_count; }

    // The clock reading, ms, at which the estimator was started.
    double start_ms = 0.0;

private:
    struct record {
        double time = 0.0;
        std::vector<double> a;
        std::vector<double> b;
    };

    int m_min_bpm;
    int m_max_bpm;
    std::size_t m_bin_count;
    int m_sample_count = 0;
    double m_window_ms;
    std::vector<double> m_omega;
    std::vector<double> m_sum_xc, m_sum_xs, m_sum_c, m_sum_s, m_sum_cc, m_sum_ss;
    // (x cos, x sin), (cos, sin) and (cos^2, sin^2) of every sample in the
    // window, oldest first.
    std::deque<record> m_x_history, m_cs_history, m_sq_history;
    double m_baseline;
    static constexpr double baseline_rate = 0.25;
    std::vector<double> m_power, m_smoothed;
    double m_last_rate = -1.0;
    double m_last_time = 0.0;
};

// The heart rate of the first face as a zyk::pulse_event on every frame with
// a present face: the share of the 10 s warm-up passed until a rate is known,
// then 100 and the rate. Losing the face starts afresh.
class pulse : public base<pulse> {
public:
    static const feature_rule rule;

    // Times are read from the monotonic clock (zyk/utils/clock.hpp).
    pulse();

    void process_impl(zyk::frame_data& frame) override;

    // The head-mesh vertices whose skin colour is sampled.
    static const std::array<std::int32_t, 377> sample_vertices;

private:
    std::unique_ptr<pulse_estimator> m_estimator;
    float m_last_bpm = 0.0f;
    // The frame's samples, Y, U and V each.
    std::vector<std::array<std::uint8_t, 3>> m_pixels;
};

} // namespace zyk::features
