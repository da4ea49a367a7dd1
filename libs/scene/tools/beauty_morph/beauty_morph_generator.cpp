#include "beauty_morph_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace zyk::tools {
namespace {

constexpr std::size_t record_count = 843;
constexpr std::size_t record_size = 21;
constexpr int rings = 17;
constexpr int ring_size = 49;
constexpr std::size_t first_ring_vertex = 10;
// How far the outermost ring reaches towards the face's outline.
constexpr double outer_reach = 0.9;
constexpr double pi = 3.14159265358979323846;

// The displacements are in the face model's units, as the tracked face's
// vertices and its pose are: the face is 161 units wide, and at the distance
// of a face a fifth of a 512-pixel picture's height a unit is about half a
// pixel. The face's four shapes move a point towards the middle by the share
// of its distance from it that the first record moves the chin (0.0473 near
// and far at half weight, 0.0732 near and 0.0953 far at full weight), times
// slim_strength on the cheeks and the jaw.
constexpr double slim_strength = 1.5;
// The eyes grow by this share at their middle, fading out at
// eye_reach_scale times their half width.
constexpr double eye_strength = 0.35;
constexpr double eye_reach_scale = 2.2;
// The nose narrows by this share at its middle line, fading out at
// nose_reach_scale times the half width of its base.
constexpr double nose_strength = 0.4;
constexpr double nose_reach_scale = 2.0;

// The vertices that the first eight records follow.
constexpr std::array<std::uint16_t, 8> fixed_vertices{2125, 2441, 2188, 3158, 3212, 3139, 1877, 2046};
// Record 0 as it stands: base, then the six displacements.
constexpr std::array<float, record_size> first_record{
    -14.791f, -103.3195f, 79.3642f,
    0.6993f, 4.9378f, 0,
    1.0828f, 6.7369f, 0,
    0.6993f, 0, 0,
    1.4094f, 0, 0,
    0, 0, 0,
    0, 0, 0,
};

struct vec3 {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct face_view {
    std::span<const float> positions;

    [[nodiscard]] std::size_t size() const { return positions.size() / 3; }
    [[nodiscard]] vec3 at(std::size_t v) const
    {
        return {positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]};
    }
};

vec3 landmark_centre(const face_view& face, const std::array<std::int32_t, 68>& landmarks, int first, int last)
{
    vec3 c;
    for (int l = first; l <= last; ++l) {
        const vec3 p = face.at(static_cast<std::size_t>(landmarks[static_cast<std::size_t>(l)]));
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
    }
    const double n = last - first + 1;
    return {c.x / n, c.y / n, c.z / n};
}

double landmark_spread(const face_view& face, const std::array<std::int32_t, 68>& landmarks, int first, int last,
    const vec3& centre)
{
    double spread = 0;
    for (int l = first; l <= last; ++l) {
        const vec3 p = face.at(static_cast<std::size_t>(landmarks[static_cast<std::size_t>(l)]));
        spread = std::max(spread, std::hypot(p.x - centre.x, p.y - centre.y));
    }
    return spread;
}

// The vertex nearest to (x, y) seen from the front; the lowest number wins
// a tie.
std::uint16_t nearest_vertex(const face_view& face, double x, double y)
{
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::max();
    for (std::size_t v = 0; v < face.size(); ++v) {
        const vec3 p = face.at(v);
        const double d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
        if (d < best_distance) {
            best_distance = d;
            best = v;
        }
    }
    return static_cast<std::uint16_t>(best);
}

double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// 1 at 0, falling smoothly to 0 at 1 and beyond. Times the distance from a
// middle, it pushes points outwards (or inwards) without folding them over
// one another for strengths below 1.25.
double bump(double q)
{
    const double a = std::max(0.0, 1.0 - q * q);
    return a * a;
}

float rounded(double value)
{
    const double r = std::round(value * 10000.0) / 10000.0;
    return r == 0.0 ? 0.0f : static_cast<float>(r);
}

} // namespace

generated_beauty_morph generate_beauty_morph(
    std::span<const float> face_positions, const std::array<std::int32_t, 68>& landmark_vertices)
{
    const face_view face{face_positions};
    if (face.size() != 3308) {
        throw std::runtime_error("beauty morph generator: the face mesh must have 3308 vertices");
    }
    const auto landmark = [&](int l) { return face.at(static_cast<std::size_t>(landmark_vertices[static_cast<std::size_t>(l)])); };

    double min_x = std::numeric_limits<double>::max();
    double max_x = std::numeric_limits<double>::lowest();
    double min_y = min_x;
    double max_y = max_x;
    for (std::size_t v = 0; v < face.size(); ++v) {
        const vec3 p = face.at(v);
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }

    // Where each record starts: the first ten on their vertices, the rings'
    // on their own places over the face (at the depth of the vertex they
    // follow), so that the tube stays even where the face's vertices are
    // sparser than its rings.
    generated_beauty_morph morph;
    std::vector<vec3> bases;
    morph.vertex_map.assign(fixed_vertices.begin(), fixed_vertices.end());
    morph.vertex_map.push_back(static_cast<std::uint16_t>(landmark_vertices[27]));  // the nose bridge
    const vec3 nose_tip = landmark(30);
    morph.vertex_map.push_back(static_cast<std::uint16_t>(landmark_vertices[30]));  // the centre of the fan
    for (const auto v : morph.vertex_map) {
        bases.push_back(face.at(v));
    }
    for (int r = 0; r < rings; ++r) {
        const double reach = outer_reach * (r + 1) / rings;
        for (int i = 0; i < ring_size; ++i) {
            const double angle = 2.0 * pi * i / ring_size;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            const double rx = c >= 0 ? max_x - nose_tip.x : nose_tip.x - min_x;
            const double ry = s >= 0 ? max_y - nose_tip.y : nose_tip.y - min_y;
            const double x = nose_tip.x + reach * rx * c;
            const double y = nose_tip.y + reach * ry * s;
            const std::uint16_t v = nearest_vertex(face, x, y);
            morph.vertex_map.push_back(v);
            bases.push_back({x, y, face.at(v).z});
        }
    }
    if (morph.vertex_map.size() != record_count || first_ring_vertex + rings * ring_size != record_count) {
        throw std::runtime_error("beauty morph generator: wrong record count");
    }

    const double eye_y = landmark_centre(face, landmark_vertices, 36, 47).y;
    const double chin_y = landmark(8).y;
    const vec3 eyes[2] = {landmark_centre(face, landmark_vertices, 36, 41), landmark_centre(face, landmark_vertices, 42, 47)};
    const double eye_reach[2] = {eye_reach_scale * landmark_spread(face, landmark_vertices, 36, 41, eyes[0]),
        eye_reach_scale * landmark_spread(face, landmark_vertices, 42, 47, eyes[1])};
    const vec3 nose = landmark_centre(face, landmark_vertices, 31, 35);
    const double nose_reach = nose_reach_scale * landmark_spread(face, landmark_vertices, 31, 35, nose);
    // The nose from its bridge to its base, with soft ends.
    const double nose_top = landmark(27).y;
    const double nose_bottom = landmark(33).y;
    const double nose_margin = 0.25 * (nose_top - nose_bottom);

    morph.records.reserve(record_count * record_size);
    morph.records.insert(morph.records.end(), first_record.begin(), first_record.end());
    for (std::size_t r = 1; r < record_count; ++r) {
        const vec3 b = bases[r];
        // 0 above the eyes, 1 at the chin.
        const double lower = std::clamp((eye_y - b.y) / (eye_y - chin_y), 0.0, 1.0);
        // The cheeks and the jaw narrow, from nothing at the eyes to the
        // whole of it from half-way down to the chin.
        const double jaw = smoothstep(0.0, 0.5, lower) * slim_strength;
        vec3 eye_push;
        for (int e = 0; e < 2; ++e) {
            const double falloff = bump(std::hypot(b.x - eyes[e].x, b.y - eyes[e].y) / eye_reach[e]);
            eye_push.x += (b.x - eyes[e].x) * eye_strength * falloff;
            eye_push.y += (b.y - eyes[e].y) * eye_strength * falloff;
        }
        const double along_nose = smoothstep(nose_bottom - nose_margin, nose_bottom, b.y) *
                                  (1.0 - smoothstep(nose_top, nose_top + nose_margin, b.y));
        const double nose_push = -(b.x - nose.x) * nose_strength * bump(std::abs(b.x - nose.x) / nose_reach) * along_nose;
        const double values[record_size] = {
            b.x, b.y, b.z,
            -b.x * 0.0473 * jaw, 4.9378 * lower * lower, 0,
            -b.x * 0.0732 * jaw, 6.7369 * lower * lower, 0,
            -b.x * 0.0473 * jaw, 0, 0,
            -b.x * 0.0953 * jaw, 0, 0,
            eye_push.x, eye_push.y, 0,
            nose_push, 0, 0,
        };
        for (const double v : values) {
            morph.records.push_back(rounded(v));
        }
    }
    return morph;
}

std::string beauty_morph_source(const generated_beauty_morph& morph)
{
    std::string out =
        "// The beauty morph's reference table and vertex map. Written by\n"
        "// zyk_beauty_morph_generator (libs/scene/tools/beauty_morph); do not edit by hand.\n"
        "\n"
        "#include <zyk/scene/internal/render/rak_renderer/beauty_morph_data.hpp>\n"
        "\n"
        "namespace zyk::beauty_morph_data {\n"
        "\n"
        "const float records[record_count * record_size] = {\n";
    char number[32];
    for (std::size_t r = 0; r < morph.records.size() / record_size; ++r) {
        out += "   ";
        for (std::size_t i = 0; i < record_size; ++i) {
            std::snprintf(number, sizeof(number), " %.4ff,", static_cast<double>(morph.records[r * record_size + i]));
            out += number;
        }
        out += "\n";
    }
    out += "};\n\nconst std::uint16_t vertex_map[record_count] = {\n";
    for (std::size_t i = 0; i < morph.vertex_map.size(); i += 16) {
        out += "   ";
        for (std::size_t j = i; j < std::min(i + 16, morph.vertex_map.size()); ++j) {
            std::snprintf(number, sizeof(number), " %u,", static_cast<unsigned>(morph.vertex_map[j]));
            out += number;
        }
        out += "\n";
    }
    out += "};\n\n} // namespace zyk::beauty_morph_data\n";
    return out;
}

} // namespace zyk::tools
