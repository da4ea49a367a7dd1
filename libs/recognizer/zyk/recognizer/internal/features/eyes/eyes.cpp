/*
 * Measures the eyes of the first tracked face and derives the light side, the camera distance and
 * the gaze. The eyes step turns landmarks into an eye_position event, which the ruler and gaze
 * steps read back from the frame, so it has to be there before they run. Light and gaze also
 * sample the luminance plane: points stay in the face result's own frame and are carried into the
 * engine frame just for the lookup. Only the gaze step keeps state between frames: a pupil history
 * per eye, a gaze history and a random generator.
 */
#include <zyk/recognizer/internal/features/eyes/eyes.hpp>

#include <zyk/recognizer/internal/features/eyes/face_planes.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zyk::features {

constinit const feature_rule eyes::rule = feature_rule::of<eyes>({
    .name = "Eyes",
    .deps = {&ftk_meta::rule},
});

constinit const feature_rule light_direction::rule = feature_rule::of<light_direction>({
    .name = "LightDirection",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule},
});

// process_impl fetches the eye_position that eyes adds, hence the dependency on that rule.
constinit const feature_rule ruler::rule = feature_rule::of<ruler>({
    .name = "Ruler",
    .deps = {&eyes::rule},
    .public_id = interfaces::feature_id::ruler,
});

constinit const feature_rule sight_direction::rule = feature_rule::of<sight_direction>({
    .name = "SightDirection",
    .deps = {&eyes::rule, &ftk_preprocessing_y::rule},
});

namespace {

point2d landmark(const face_data& face, std::size_t i) noexcept
{
    return {face.landmarks[2 * i], face.landmarks[2 * i + 1]};
}

// Averages six consecutive points, so first = 36 covers points 36 to 41; the landmarks must reach
// point first + 5.
point2d mean_of(const face_data& face, std::size_t first) noexcept
{
    double x = 0.0;
    double y = 0.0;
    for (std::size_t i = first; i < first + 6; ++i) {
        x += face.landmarks[2 * i];
        y += face.landmarks[2 * i + 1];
    }
    return {static_cast<float>(x / 6.0), static_cast<float>(y / 6.0)};
}

float length(point2d p) noexcept
{
    return std::hypot(p.x, p.y);
}

point2d operator-(point2d a, point2d b) noexcept
{
    return {a.x - b.x, a.y - b.y};
}

// The outline points of the eyes carried by `mapping` (all eye_size reads).
eye_position mapped(const eye_position& eyes, const engine_frame_mapping& mapping)
{
    eye_position result;
    std::transform(eyes.points.begin(), eyes.points.end(), result.points.begin(), mapping);
    return result;
}

// The face result and its first face when that face is present.
const face_data* present_first_face(const frame_data& frame)
{
    const face_data* face = first_face_record(frame);
    return face != nullptr && face->has_face() ? face : nullptr;
}

} // namespace

void eyes::process_impl(zyk::frame_data& frame)
{
    const face_data* face = first_face_record(frame);
    if (face == nullptr || face->landmarks.empty()) {
        return;
    }
    // Point 47 is the highest one read below, at floats 94 and 95, so 96 floats are the least that
    // keep landmark() and mean_of() in bounds. An empty array returns quietly above, while a
    // partly filled one raises.
    if (face->landmarks.size() < 96) {
        ZYK_THROW(std::invalid_argument,
            "The eyes need 48 landmark points, the face has " << face->landmarks.size() / 2);
    }
    auto event = allocate_unique<eye_position>();
    // Each pair joins a point of the first eye (36 to 41) with one of the second (42 to 47). Pair
    // p lands in points[2p] and points[2p + 1], so even slots hold the first eye and odd slots the
    // second; eye_size relies on this layout.
    constexpr std::array<std::array<std::size_t, 2>, 6> pairs{{{36, 45}, {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}}};
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        event->points[2 * p] = landmark(*face, pairs[p][0]);
        event->points[2 * p + 1] = landmark(*face, pairs[p][1]);
    }
    event->first_center = mean_of(*face, 36);
    event->second_center = mean_of(*face, 42);
    event->middle = {(event->first_center.x + event->second_center.x) / 2.0f,
        (event->first_center.y + event->second_center.y) / 2.0f};
    event->difference = event->first_center - event->second_center;
    frame.add_event(std::move(event));
}

void light_direction::process_impl(zyk::frame_data& frame)
{
    const face_data* face = first_face_record(frame);
    if (face == nullptr || face->landmarks.size() < 2 * 86) {
        return;
    }
    const auto& plane = frame.get_event<ftk_y_plane>();
    const engine_frame_mapping to_engine(frame, frame.get_event<ftk_recognition_result>());
    // A point off the plane counts as 0, the darkest value. Widening to int leaves room for sums
    // up to 510 and for a negative difference.
    const auto y = [&](std::size_t i) { return int{luma_at(plane, to_engine(landmark(*face, i))).value_or(0)}; };
    frame.add_event(allocate_unique<light_direction_event>((y(82) + y(83)) - (y(84) + y(85)) > 0));
}

void ruler::process_impl(zyk::frame_data& frame)
{
    const auto* image = frame.find_event<full_image_t>();
    const face_data* face = present_first_face(frame);
    if (image == nullptr || face == nullptr) {
        return;
    }
    const auto& eyes = frame.get_event<eye_position>();
    const image_format format = image->get_format();
    // The side must be in the same pixels as the eye distance: engine landmarks lie in the frame
    // that is 640 long, other faces in a frame of the picture itself, whose longer side is taken.
    const double side = face->model_kind == face_model_kind::engine ? 640.0 : static_cast<double>(std::max(format.width, format.height));
    const double fov = format.fov ? static_cast<double>(*format.fov) : default_fov;
    const float d = length(eyes.difference);
    const float tangent = static_cast<float>(std::tan(fov * std::numbers::pi / 360.0));
    // This is (side / 2) * 6.5 / (tan(fov / 2) * d); the pi / 360 above both halves the angle and
    // converts it to radians. The cosine makes up for the eyes appearing closer together when the
    // head turns. With side 640, 60 degrees, no turn and d = 64, 2080 / (0.577 * 64) gives about
    // 56.3.
    const auto distance = static_cast<float>(std::cos(face->camera_pos.rotation_y) * (side * 0.5 * 6.5)
        / static_cast<double>(tangent * d));
    frame.add_event(allocate_unique<ruler_event>(distance));
}

sight_direction::sight_direction()
    : sight_direction(std::random_device{}())
{
}

sight_direction::sight_direction(std::uint32_t seed)
    : base(rule)
    , m_random(seed)
{
}

void sight_direction::reset()
{
    m_pupil_history = {};
    // The flag has to fall together with the pupil history, or the next pupil would be averaged
    // with the zeros just written. The generator is not reseeded and goes on with its sequence.
    m_pupils_seen = false;
    m_pupils = {};
    m_gaze_history = {};
}

float sight_direction::eye_size(const eye_position& eyes) noexcept
{
    // The lid points: 37, 38, 40, 41 of the first eye and 44, 43, 47, 46 of
    // the second, as they stand in the pairs.
    const auto mean_side = [&](std::size_t of_pair) {
        // Pairs 0 and 3 (points 36, 45, 39 and 42) are left out. The four remaining points are
        // walked as a closed quadrilateral, and the result is a quarter of its perimeter: a 12 by
        // 6 rectangle gives 36 / 4 = 9.
        const std::array<point2d, 4> q{eyes.points[2 * 1 + of_pair], eyes.points[2 * 2 + of_pair],
            eyes.points[2 * 4 + of_pair], eyes.points[2 * 5 + of_pair]};
        float sum = 0.0f;
        for (std::size_t i = 0; i < 4; ++i) {
            sum += length(q[(i + 1) % 4] - q[i]);
        }
        return sum / 4.0f;
    };
    return std::min(mean_side(0), mean_side(1));
}

point2d sight_direction::find_pupil(
    point2d centre, float size, const ftk_y_plane& plane, const std::function<point2d(point2d)>& to_engine)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> turn(0.0f, 2.0f * std::numbers::pi_v<float>);
    point2d best = centre;
    // The centre counts as the brightest value when it lies off the plane.
    int best_value = luma_at(plane, to_engine(centre)).value_or(256);
    for (int i = 0; i < 100; ++i) {
        // A uniform radius crowds the samples towards the centre: about half fall within size / 4,
        // which is only a quarter of the disc's area. With size 12 no sample lies farther than 6
        // away.
        const float r = unit(m_random) * size / 2.0f;
        const float t = turn(m_random);
        const point2d sample{centre.x + r * std::cos(t), centre.y + r * std::sin(t)};
        const auto value = luma_at(plane, to_engine(sample));
        // The strict comparison keeps the earlier point on a tie, so on an evenly lit patch the
        // centre itself is returned. The sample is stored in the result's frame; only the lookup
        // uses the mapped point.
        if (value && int{*value} < best_value) {
            best_value = *value;
            best = sample;
        }
    }
    return best;
}

point2d sight_direction::push_average(history2& history, point2d value) noexcept
{
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history.back() = value;
    // Starting the sum at the new value counts it twice, once here and once as the last history
    // entry, which is why four entries are divided by 5. For one coordinate, history 1, 2, 3, 4
    // and value 5 become 2, 3, 4, 5 and (5 + 14) / 5 = 3.8.
    point2d sum = value;
    for (const point2d& p : history) {
        sum = {sum.x + p.x, sum.y + p.y};
    }
    return {sum.x / 5.0f, sum.y / 5.0f};
}

std::array<double, 3> sight_direction::push_average(history3& history, const std::array<double, 3>& value) noexcept
{
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history.back() = value;
    std::array<double, 3> sum = value;
    for (const auto& v : history) {
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += v[c];
        }
    }
    return {sum[0] / 5.0, sum[1] / 5.0, sum[2] / 5.0};
}

void sight_direction::process_impl(zyk::frame_data& frame)
{
    const face_data* face = present_first_face(frame);
    if (face == nullptr) {
        return;
    }
    const auto& eyes = frame.get_event<eye_position>();
    const float a = eye_size(eyes);
    const std::array<point2d, 2> centres{eyes.first_center, eyes.second_center};
    // Eyes too small to search keep their centres as pupils, so their offsets are zero, the gaze
    // is straight ahead of the head and the pupil history stays untouched.
    std::array<point2d, 2> pupils = centres;
    // The eyes are searched when they are more than 10 pixels in the
    // engine frame, the frame of the plane searched; a head-model face's
    // points are carried there first.
    const engine_frame_mapping mapping(frame, frame.get_event<ftk_recognition_result>());
    if (eye_size(mapped(eyes, mapping)) > 10.0f) {
        const auto& plane = frame.get_event<ftk_y_plane>();
        const auto to_engine = [&mapping](point2d p) { return mapping(p); };
        for (std::size_t i = 0; i < 2; ++i) {
            const point2d pupil = find_pupil(centres[i], a, plane, to_engine);
            // A position averaged with zeros would lie towards the frame's
            // corner: a fresh history starts from the first pupil.
            if (!m_pupils_seen) {
                m_pupil_history[i].fill(pupil);
            }
            pupils[i] = push_average(m_pupil_history[i], pupil);
        }
        // Set after the loop, so that both eyes get their history filled on the first searched
        // frame.
        m_pupils_seen = true;
    }
    m_pupils = pupils;
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < 2; ++i) {
        const point2d o = pupils[i] - centres[i];
        // Dividing by at least the offset's own length keeps n inside the unit circle, even when
        // the averaged pupil lags far behind a moving face. An offset of (3, 0) with eye size 12
        // gives n = (0.25, 0) and z of about 0.97.
        const float scale = std::max(length(o), a);
        const point2d n = scale > 0.0f ? point2d{o.x / scale, o.y / scale} : point2d{};
        const float z = std::sqrt(std::max(0.0f, 1.0f - (n.x * n.x + n.y * n.y)));
        v[0] += n.x / 2.0;
        v[1] += n.y / 2.0;
        v[2] += z / 2.0;
    }
    const auto& m = face->camera_pos.model_view;
    // Applies the upper 3 by 3 part of model_view, read column by column; elements 12 to 14 are
    // left out because a direction must not be shifted.
    std::array<double, 3> g{m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
        m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
    g[1] += 0.3;
    const auto normalise = [](std::array<double, 3> u) {
        const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        return n > 0.0 ? std::array<double, 3>{u[0] / n, u[1] / n, u[2] / n} : u;
    };
    // Normalising first gives each frame the same weight; normalising again restores unit length,
    // as the mean of differing unit vectors is shorter than 1. The history may therefore start
    // from zeros: the first gaze comes back as 2/5 of itself and is stretched to full length
    // again.
    const auto averaged = normalise(push_average(m_gaze_history, normalise(g)));
    frame.add_event(allocate_unique<sight_direction_event>(point3d{
        static_cast<float>(averaged[0]), static_cast<float>(averaged[1]), static_cast<float>(averaged[2])}));
}

} // namespace zyk::features
