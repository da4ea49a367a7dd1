/*
 * Turns the first face of a tracking result into action unit values, choosing one of two
 * regressors by the face's model kind. Both spend their first ten frames after a reset averaging a
 * neutral face, during which the values stay 0, and then measure each frame against it with
 * smoothing. process_impl checks the input lengths and finiteness before any state is touched,
 * because the regressors index their spans unchecked. Filtered head angles go into each item and,
 * for engine faces, also drive the rotation slots. Calibration and smoothing carry over between
 * frames, so frames must arrive in order.
 */
#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/recognizer/internal/algorithms/feature_results.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zyk::features {

constinit const feature_rule actionunits::rule = feature_rule::of<actionunits>({
    .name = "actionunits",
    .deps = {&ftk_meta::rule},
    .public_id = interfaces::feature_id::action_units,
});

namespace {

constexpr std::size_t pair_count = 43;
// Each pair supplies four inputs, x and y of its first vertex and then of its second, which makes
// 172.
constexpr std::size_t mesh_features = 4 * pair_count;
constexpr std::size_t coefficient_count = 30;
constexpr std::size_t expression_count = 35;
constexpr std::size_t eye_outputs = 4;

// The mesh vertices whose x and y the engine-face regression reads.
constexpr std::array<std::pair<int, int>, pair_count> vertex_pairs{{{3297, 3287}, {3254, 3203}, {3112, 2961},
    {2689, 2278}, {1617, 1029}, {618, 346}, {195, 104}, {53, 20}, {10, 3101}, {3013, 2832}, {2544, 2122},
    {1139, 755}, {465, 295}, {206, 1678}, {1674, 1671}, {1666, 2257}, {1965, 1658}, {1342, 1050}, {2932, 2795},
    {2596, 2305}, {2635, 2831}, {1051, 711}, {512, 383}, {476, 672}, {2532, 2206}, {1940, 1648}, {1367, 1101},
    {775, 1037}, {1354, 1630}, {1953, 2270}, {2431, 1886}, {1641, 1421}, {878, 1416}, {1639, 1891}, {2492, 2570},
    {815, 737}, {2606, 2672}, {701, 635}, {3157, 3062}, {2849, 458}, {245, 150}, {2057, 2187}, {1250, 1120}}};

// The lips' vertices whose height difference is the mouth gap.
constexpr int upper_lip_vertex = 1641;
constexpr int lower_lip_vertex = 1416;

// Where each output of a head-model face comes from among the 35 expression
// values; -1: always 0.
constexpr std::array<int, action_unit_count> au_slot_map{28, 27, 29, 31, 30, 32, -1, -1, 6, 7, 8, 9, 10, 11, 12,
    13, 14, 16, 15, 20, 19, -1, -1, -1, -1, 18, 17, 26, 25, 24, 23, 33, 34, -1, -1, 22, 21, 1, 0, 5, 4, 3, 2, -1, -1,
    -1, -1, -1, -1, -1, -1};

// Outputs 0 and 1 bound the first eye gap, 2 and 3 the second. With all coefficients at zero
// either gap is 23.07 - 12.59 = 10.48.
constexpr std::array<float, eye_outputs> eye_biases{23.07f, 12.59f, 23.07f, 12.59f};

// PLACEHOLDER MODEL. The trained regression weights are not ours to ship;
// these deterministic stand-ins keep the algorithm's shapes and make each
// output follow one input, so that the paths can be exercised:
// - feature means: the first pair's four known means, 0 elsewhere;
// - W1: L[k] follows latent k + 6 (a shape coefficient) with weight 0.5;
// - W2: M[k] follows the y of pair k's first vertex with weight 0.05;
// - WB: eye gap 1 closes with coefficient 20, eye gap 2 with coefficient 21;
// - WC: expression value k follows coefficient k mod 30, so the mouth-open
//   output (11, from expression value 9) follows coefficient 9.
struct placeholder_model {
    std::array<float, mesh_features> means{};
    std::array<std::array<float, mesh_au_latents>, pair_count> w1{};
    std::array<std::array<float, mesh_features>, pair_count> w2{};
    std::array<std::array<float, coefficient_count>, eye_outputs> wb{};
    std::array<std::array<float, coefficient_count>, expression_count> wc{};

    placeholder_model()
    {
        means[0] = -79.3186f;
        means[1] = 11.7106f;
        means[2] = -78.8575f;
        means[3] = -8.5235f;
        for (std::size_t k = 0; k < pair_count; ++k) {
            // The largest k, 42, reaches latent 48 here and mesh feature 169 on the next line, so
            // mesh_au_latents must be at least 49.
            w1[k][k + 6] = 0.5f;
            w2[k][4 * k + 1] = 0.05f;
        }
        wb[0][20] = -5.0f;
        wb[2][21] = -5.0f;
        for (std::size_t k = 0; k < expression_count; ++k) {
            wc[k][k % coefficient_count] = 1.0f;
        }
    }
};

const placeholder_model& model()
{
    // Built on the first call and shared read-only by both regressors; the language makes this
    // initialisation thread-safe.
    static const placeholder_model m;
    return m;
}

// v held to lo..hi; a value that is not a number becomes lo.
float clamp_finite(float v, float lo, float hi) noexcept
{
    // std::clamp would hand a NaN straight through, so it is caught first. Infinities need no
    // special case and end at lo or hi.
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

float clamp01(float v) noexcept
{
    return clamp_finite(v, 0.0f, 1.0f);
}

bool all_finite(std::span<const float> values) noexcept
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

float vertex_y(std::span<const float> vertices, int v) noexcept
{
    return vertices[3 * static_cast<std::size_t>(v) + 1];
}

std::array<float, 3> head_angles(const face_data& face) noexcept
{
    return {face.camera_pos.rotation_x, face.camera_pos.rotation_y, face.camera_pos.rotation_z};
}

// Whether the head angles, the latents and, for an engine face, the mesh
// vertices read are all finite (the lengths are checked before).
bool finite_inputs(const face_data& face) noexcept
{
    return all_finite(head_angles(face)) && all_finite(face.latents)
        && (face.model_kind != face_model_kind::engine || all_finite(std::span(face.vertices).first(mesh_au_vertex_floats)));
}

} // namespace

// Smooths each angle with a weight that grows with its latest smoothed movement: a still head is
// damped strongly, a moving one followed closely. With no movement alpha is 0.01 / 1.01, about
// 0.01; with a movement of 0.01 it is 5.01 / 6.01, about 0.83.
std::array<float, 3> head_angle_filter::apply(const std::array<float, 3>& angles, bool reset) noexcept
{
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const float a = angles[i];
        if (reset || m_first_call) {
            m_smooth[i] = m_previous[i] = a;
            out[i] = a;
            continue;
        }
        const float d = std::abs(m_smooth[i] - m_previous[i]);
        // The old smoothed value must be saved before it is updated below, since the next call
        // measures its movement from the two.
        m_previous[i] = m_smooth[i];
        const float alpha = 1.0f / (1.0f + 1.0f / (500.0f * d + 0.01f));
        m_smooth[i] += alpha * (a - m_smooth[i]);
        out[i] = m_smooth[i];
    }
    // Cleared after the loop, so that all three angles start from their raw values on the first
    // call.
    m_first_call = false;
    return out;
}

void mesh_au_regressor::run(std::span<const float> latents, std::span<const float> vertices, au_values& values,
    float angle0, float angle1, bool reset) noexcept
{
    const placeholder_model& w = model();
    std::array<float, mesh_features> centred{};
    for (std::size_t p = 0; p < pair_count; ++p) {
        const auto [i, j] = vertex_pairs[p];
        centred[4 * p] = vertices[3 * static_cast<std::size_t>(i)] - w.means[4 * p];
        centred[4 * p + 1] = vertex_y(vertices, i) - w.means[4 * p + 1];
        centred[4 * p + 2] = vertices[3 * static_cast<std::size_t>(j)] - w.means[4 * p + 2];
        centred[4 * p + 3] = vertex_y(vertices, j) - w.means[4 * p + 3];
    }
    std::array<float, sets> l{};
    std::array<float, sets> m{};
    for (std::size_t k = 0; k < sets; ++k) {
        for (std::size_t n = 0; n < mesh_au_latents; ++n) {
            l[k] += latents[n] * w.w1[k][n];
        }
        for (std::size_t f = 0; f < mesh_features; ++f) {
            m[k] += w.w2[k][f] * centred[f];
        }
    }
    // The gap uses raw vertex heights, not centred ones; the subtraction of the neutral gap
    // removes the constant part.
    const float gap = vertex_y(vertices, upper_lip_vertex) - vertex_y(vertices, lower_lip_vertex);

    // The neutral face: the mean of the first ten frames after a reset.
    if (reset) {
        m_smooth_first = true;
        m_count = 0;
    }
    if (m_count == 0) {
        m_sum_m.fill(0.0f);
        m_sum_l.fill(0.0f);
        m_gap = 0.0f;
    }
    // Calibration frames return before `values` is written, so the caller sees whatever it passed
    // in, which is zeros in process_impl. The eleventh frame is the first one measured.
    if (m_count < au_calibration_frames) {
        for (std::size_t k = 0; k < sets; ++k) {
            m_sum_m[k] += m[k];
            m_sum_l[k] += l[k];
        }
        m_gap += gap;
        ++m_count;
        return;
    }
    // Turns the sums into means once; moving the count past the limit keeps later frames from
    // scaling them again. The 0.1 factors are the reciprocal of ten frames and must change
    // together with au_calibration_frames.
    if (m_count == au_calibration_frames) {
        for (std::size_t k = 0; k < sets; ++k) {
            m_sum_m[k] *= 0.1f;
            // Holding the neutral value to at most 0.5 keeps the divisor 1 - m_sum_l[k] below at
            // 0.5 or more.
            m_sum_l[k] = clamp_finite(m_sum_l[k] * 0.1f, 0.0f, 0.5f);
        }
        m_gap *= 0.1f;
        m_count = au_calibration_frames + 1;
    }
    for (std::size_t k = 0; k < sets; ++k) {
        m[k] -= m_sum_m[k];
        // Rescales so that the neutral value maps to 0 while 1 stays 1: 0.6 against a neutral 0.2
        // becomes 0.4 / 0.8 = 0.5.
        l[k] = (l[k] - m_sum_l[k]) / (1.0f - m_sum_l[k]);
    }

    l[0] *= 1.2f;
    l[1] *= 1.2f;
    const float e = 2.5f - 3.0f * m_sum_l[2];
    l[3] *= e;
    l[4] *= e;
    l[2] = 3.0f * e * l[2];
    const float t = l[14] - m_sum_l[14];
    // Boosts small values more than large ones: t = 0.2 is multiplied by about 2.14 and gives
    // 0.43, and from about t = 0.73 on the factor stays at 1.
    l[14] = t * std::max(1.0f, 2.5714285f - 2.142857f * t);
    l[17] *= 1.5f;
    l[18] *= 1.5f;

    std::copy(l.begin(), l.end(), values.begin());
    // These slots take the mesh result instead of the latent one copied above. The indices cross
    // within a pair, as slot 3 reads m[4] and slot 4 reads m[3].
    values[2] = 2.0f * m[2];
    values[3] = 2.0f * m[4];
    values[4] = 2.0f * m[3];
    values[9] = 2.0f * m[10];
    values[10] = 2.0f * m[9];
    values[15] = 2.0f * m[16];
    values[16] = 2.0f * m[15];
    values[35] = m[36];
    values[36] = m[35];
    // The weight is 1 when latents[1] is 0 and falls off evenly to both sides: at 0.2 or -0.2 it
    // is 2 / (1 + e), about 0.54.
    const float eye_weight = 2.0f / (1.0f + std::exp(25.0f * latents[1] * latents[1]));
    values[37] = values[38] = eye_weight * 1.5f * (m[37] + m[38]);

    const float r = gap - m_gap;
    // The logistic curve is shifted to start at 0 and scaled to stay below 0.3; r = 1 gives about
    // 0.14. Testing r first keeps the square root from a negative number. The maximum below means
    // the measured gap can only raise slot 11.
    const float mouth = r > 0.0f ? (1.0f / (1.0f + std::exp(-std::sqrt(r))) - 0.5f) * 0.6f : 0.0f;
    values[11] = std::max(mouth, values[11]);

    // The stronger of slots 15 and 16 fades slots 13 and 14: at 0.75 they keep a quarter. It is
    // clamped here because the general clamp comes later, and a value above 1 would turn the
    // factor negative.
    const float c = 1.0f - clamp01(std::max(values[15], values[16]));
    values[13] *= c;
    values[14] *= c;

    // Head rotation: one pair of slots per angle, by its sign.
    std::fill(values.begin() + 43, values.end(), 0.0f);
    constexpr float deg = std::numbers::pi_v<float> / 180.0f;
    // The angles are in radians, and the ratio reaches 1 at 40 degrees: 20 degrees gives 0.342 /
    // 0.643, about 0.53. Larger ratios are cut by the clamp below. An angle of exactly 0 takes the
    // else branch and writes 0.
    const float r0 = std::sin(std::abs(angle0)) / std::sin(40.0f * deg);
    const float r1 = std::sin(std::abs(angle1)) / std::sin(50.0f * deg);
    if (angle0 > 0.0f) {
        values[46] = values[50] = r0;
    } else {
        values[43] = values[47] = r0;
    }
    if (angle1 > 0.0f) {
        values[45] = values[48] = r1;
    } else {
        values[44] = values[49] = r1;
    }
    for (float& v : values) {
        v = clamp01(v);
    }

    // Values 0..42 move halfway to the last value that differed enough.
    if (m_smooth_first) {
        m_raw = values;
        m_smooth = values;
    } else {
        for (std::size_t k = 0; k < sets; ++k) {
            const float change = values[k] - m_raw[k];
            // Changes smaller than 0.01 leave the target alone, which holds jitter still. After a
            // jump from a settled 0.5 to 0.7 the output runs 0.6, 0.65, 0.675. The rotation slots
            // from 43 on are not smoothed here, as their angles were filtered beforehand.
            if (change * change >= 0.0001f) {
                m_raw[k] = values[k];
            }
            m_smooth[k] += (m_raw[k] - m_smooth[k]) * 0.5f;
            values[k] = m_smooth[k];
        }
    }
    // Smoothing treats the slots separately, so slot 12 is held to slot 11 afterwards. The limit
    // applies to the output only and does not feed back into m_smooth.
    values[12] = std::min(values[11], values[12]);
    m_smooth_first = false;
}

void coefficient_au_regressor::run(std::span<const float> coefficients, au_values& values, bool reset) noexcept
{
    const placeholder_model& w = model();
    std::array<float, expression_count> e{};
    for (std::size_t k = 0; k < expression_count; ++k) {
        for (std::size_t n = 0; n < coefficient_count; ++n) {
            e[k] += coefficients[n] * w.wc[k][n];
        }
    }
    // Expression value 9 goes to slot 11 and value 10 to slot 12 through au_slot_map, so this is
    // the same limit the mesh regressor puts on those slots.
    e[10] = std::min(e[9], e[10]);
    std::array<float, eye_outputs> o = eye_biases;
    for (std::size_t k = 0; k < eye_outputs; ++k) {
        for (std::size_t n = 0; n < coefficient_count; ++n) {
            o[k] += coefficients[n] * w.wb[k][n];
        }
    }
    const float d1 = o[0] - o[1];
    const float d2 = o[2] - o[3];

    if (reset) {
        m_count = 0;
    }
    if (m_count == 0) {
        m_gap1 = m_gap2 = 0.0f;
    }
    // Unlike the mesh regressor, this one clears `values` itself. The symmetry and blink latches
    // are cleared here too, so none survives a reset.
    if (m_count < au_calibration_frames) {
        m_gap1 += d1;
        m_gap2 += d2;
        m_symmetric = false;
        m_latch = {false, false};
        values.fill(0.0f);
        ++m_count;
        return;
    }
    if (m_count == au_calibration_frames) {
        m_gap1 *= 0.1f;
        m_gap2 *= 0.1f;
        // Eye smoothing starts from open eyes, so closure that is already there on the first
        // measured frame rises from 0.
        m_smooth = {0.0f, 0.0f};
        m_count = au_calibration_frames + 1;
    }

    // Eye closure and widening against the neutral eye gaps.
    if (m_gap1 > 4.0f) {
        e[1] = 1.0f - d1 / m_gap1;
        e[5] = (d1 / m_gap1 - 1.0f) * 5.0f;
    }
    if (m_gap2 > 4.0f) {
        e[0] = 1.0f - d2 / m_gap2;
        e[4] = (d2 / m_gap2 - 1.0f) * 5.0f;
    }
    for (float& v : e) {
        v = clamp01(v);
    }
    // The two limits form a hysteresis: below 0.4 the eyes are joined, above 0.6 they are parted,
    // and in between the earlier state holds. Closures 0.9 and 0.4 both become 0.65 if the eyes
    // were joined, and stay apart otherwise.
    const float difference = std::abs(e[0] - e[1]);
    if (difference < 0.4f) {
        m_symmetric = true;
    }
    if (difference > 0.6f) {
        m_symmetric = false;
    } else if (m_symmetric) {
        e[0] = e[1] = (e[0] + e[1]) / 2.0f;
    }
    // A blink latches shut above 0.72 and opens below 0.68.
    for (std::size_t i = 0; i < 2; ++i) {
        // Taken after the clamp, so the argument is not negative. In terms of closure the latch
        // limits are about 0.46 and 0.52, and a closure of 0.5 (root 0.71) keeps the state it had.
        float g = std::sqrt(e[i]);
        if (g < 0.68f) {
            m_latch[i] = false;
        }
        if (g > 0.72f) {
            m_latch[i] = true;
            g = 1.0f;
        } else if (m_latch[i]) {
            g = 1.0f;
        }
        // A latched blink from open eyes reaches 0.5, 0.75 and 0.875 on successive frames.
        m_smooth[i] += (g - m_smooth[i]) * 0.5f;
        e[i] = m_smooth[i];
    }
    // Value 9 fades values 11 and 12 by its square, so a small opening hardly matters: 0.2 keeps
    // 96 percent, 0.5 keeps 75 percent.
    const float jaw = 1.0f - e[9] * e[9];
    e[11] *= jaw;
    e[12] *= jaw;
    for (std::size_t k = 0; k < action_unit_count; ++k) {
        values[k] = au_slot_map[k] < 0 ? 0.0f : e[static_cast<std::size_t>(au_slot_map[k])];
    }
}

void actionunits::process_impl(zyk::frame_data& frame)
{
    // Action units already on the frame are kept, and no state advances.
    if (frame.find_event<action_units_data>() != nullptr) {
        return;
    }
    const auto& result = frame.get_event<ftk_recognition_result>();
    // Without faces no event is added, whereas a first face with an invalid rectangle below gets
    // an event without items. Both reset, so the next face is calibrated anew.
    if (result.faces.empty()) {
        reset();
        return;
    }
    auto event = make_recognition_event<action_units_data>();
    const face_data& face = result.faces.front();
    if (face.face_rect.valid == 0) {
        reset();
        frame.add_event(std::move(event));
        return;
    }
    if (face.model_kind == face_model_kind::engine
        && (face.latents.size() < mesh_au_latents || face.vertices.size() < mesh_au_vertex_floats)) {
        ZYK_THROW(std::invalid_argument,
            "An engine face needs " << mesh_au_latents << " latents and " << mesh_au_vertex_floats
                                    << " vertex values for its action units, not " << face.latents.size() << " and "
                                    << face.vertices.size());
    }
    if (face.model_kind == face_model_kind::head_model && face.latents.size() < coefficient_au_latents) {
        ZYK_THROW(std::invalid_argument,
            "A head-model face needs " << coefficient_au_latents << " latents for its action units, not "
                                       << face.latents.size());
    }
    // A face whose numbers are not all finite is not measured: its event has
    // no item, and the calibration and smoothing stay as they were.
    if (!finite_inputs(face)) {
        frame.add_event(std::move(event));
        return;
    }
    const auto count = static_cast<std::uint32_t>(result.faces.size());
    // Any change in the number of faces restarts calibration, because the first record may then be
    // another person. Only the count is compared, not who the faces are.
    if (m_last_face_count != count) {
        m_reset_pending = true;
        m_last_face_count = count;
    }

    const std::array<float, 3> angles = m_angles.apply(head_angles(face), m_reset_pending);
    au_values values{};
    if (face.model_kind == face_model_kind::engine) {
        m_mesh.run(face.latents, face.vertices, values, angles[0], angles[1], m_reset_pending);
        // Applied after the regressor's clamp, so slot 11 of an engine face can reach 1.5.
        values[11] *= 1.5f;
    } else if (face.model_kind == face_model_kind::head_model) {
        // Skips the first six latents: coefficient 0 is latent 6, and the 30 coefficients end at
        // latent 35.
        m_coefficients.run(std::span(face.latents).subspan(6), values, m_reset_pending);
    }
    event->items.push_back({angles[0], angles[1], angles[2], std::vector<float>(values.begin(), values.end())});
    // Cleared only after the filter and the regressor have both seen it; a frame that returns or
    // raises earlier leaves the request pending.
    m_reset_pending = false;
    frame.add_event(std::move(event));
}

} // namespace zyk::features
