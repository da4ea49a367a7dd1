#include "face_mesh_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace zyk::tools {
namespace {

constexpr int vertex_count = 3308;
constexpr int boundary_count = 136;
constexpr int interior_count = vertex_count - boundary_count;
constexpr int triangle_count = 2 * vertex_count - boundary_count - 2; // a disc: 6478

// The outline: two half-ellipses over a common horizontal axis, the lower
// one longer (the chin). The face is widest at y = centre_y.
constexpr double half_width = 80.5;
constexpr double centre_y = 27.36;
constexpr double top_y = 111.85;
constexpr double bottom_y = -109.4;
constexpr double upper_axis = top_y - centre_y;
constexpr double lower_axis = centre_y - bottom_y;
constexpr double rim_z = -19.63;
constexpr double tip_z = 113.25;
constexpr double pi = 3.14159265358979323846;

struct point {
    double x = 0;
    double y = 0;
};

point operator-(point a, point b)
{
    return {a.x - b.x, a.y - b.y};
}

double cross(point a, point b)
{
    return a.x * b.y - a.y * b.x;
}

double length(point a)
{
    return std::hypot(a.x, a.y);
}

void check(bool condition, const char* what)
{
    if (!condition) {
        throw std::runtime_error(std::string("face mesh generator: ") + what);
    }
}

point outline(double angle)
{
    const double s = std::sin(angle);
    return {half_width * std::cos(angle), centre_y + (s >= 0 ? upper_axis : lower_axis) * s};
}

// The first three vertices are fixed: the rightmost outline point and its
// two outline neighbours.
const point fixed_positions[3] = {{80.5, 27.36}, {80.46, 20.36}, {80.25, 31.44}};
const double fixed_z[3] = {-19.63, -16.77, -19.43};
const double fixed_uv[3][2] = {{65535, 24209}, {65125, 25870}, {65329, 23444}};

// The chin vertex: the beauty morph's first record follows it and starts at
// this position, so the vertex sits there exactly and the lower face is
// brought forward to meet it.
constexpr int chin_vertex = 2125;
const point chin_position{-14.791, -103.3195};
constexpr double chin_z = 79.3642;

bool turns_left(point a, point b, point c)
{
    return cross(b - a, c - b) > 1e-3;
}

// The 136 outline points, counter-clockwise from the rightmost one:
// 0, then the fixed upper neighbour, the outline up, over and down, and the
// fixed lower neighbour last.
std::vector<point> boundary_points()
{
    const point v0 = fixed_positions[0];
    const point below = fixed_positions[1];
    const point above = fixed_positions[2];

    // The outline resumes above `above` and ends below `below` where the
    // polygon stays convex with a margin.
    double start = 0.01;
    while (!(turns_left(v0, above, outline(start)) && turns_left(above, outline(start), outline(start + 0.03)))) {
        start += 0.001;
    }
    start += 0.005;
    double end = 2 * pi - 0.01;
    while (!(turns_left(outline(end), below, v0) && turns_left(outline(end - 0.03), outline(end), below))) {
        end -= 0.001;
    }
    end -= 0.005;

    // Evenly spaced by arc length between the two.
    constexpr int samples = 200000;
    std::vector<double> arc(samples + 1, 0.0);
    for (int i = 1; i <= samples; ++i) {
        const double a0 = start + (end - start) * (i - 1) / samples;
        const double a1 = start + (end - start) * i / samples;
        arc[i] = arc[i - 1] + length(outline(a1) - outline(a0));
    }
    constexpr int free_points = boundary_count - 3;
    std::vector<point> points{v0, above};
    std::size_t k = 0;
    for (int j = 0; j < free_points; ++j) {
        const double target = arc.back() * j / (free_points - 1);
        while (k < arc.size() - 1 && arc[k] < target) {
            ++k;
        }
        points.push_back(outline(start + (end - start) * static_cast<double>(k) / samples));
    }
    points.push_back(below);

    // The extreme points of the outline exactly.
    for (const point extreme : {point{0, top_y}, point{-half_width, centre_y}, point{0, bottom_y}}) {
        auto nearest = std::min_element(points.begin() + 2, points.end() - 1,
            [&](point a, point b) { return length(a - extreme) < length(b - extreme); });
        *nearest = extreme;
    }

    for (int i = 0; i < boundary_count; ++i) {
        const point a = points[static_cast<std::size_t>(i)];
        const point b = points[static_cast<std::size_t>((i + 1) % boundary_count)];
        const point c = points[static_cast<std::size_t>((i + 2) % boundary_count)];
        check(turns_left(a, b, c), "the outline is not convex");
    }
    return points;
}

// Distance from p to the polygon's edges, negative outside.
double inside_distance(const std::vector<point>& polygon, point p)
{
    double distance = 1e30;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const point a = polygon[i];
        const point b = polygon[(i + 1) % polygon.size()];
        const point edge = b - a;
        const double side = cross(edge, p - a) / length(edge);
        distance = std::min(distance, side);
    }
    return distance;
}

// A triangular lattice inside the outline, kept clear of it, thinned to the
// wanted count by dropping the points closest to the outline.
std::vector<point> interior_points(const std::vector<point>& boundary)
{
    auto lattice = [&](double spacing) {
        std::vector<std::pair<double, point>> points;
        const double row = spacing * std::sqrt(3.0) / 2;
        const int rows = static_cast<int>((top_y - bottom_y) / row) + 2;
        const int columns = static_cast<int>(2 * half_width / spacing) + 2;
        for (int j = -rows; j <= rows; ++j) {
            for (int i = -columns; i <= columns; ++i) {
                const point p{spacing * (i + ((j & 1) ? 0.5 : 0.0)) + 0.0137, centre_y + 0.0291 + row * j};
                const double ex = p.x / half_width;
                const double ey = (p.y - centre_y) / (p.y >= centre_y ? upper_axis : lower_axis);
                if (ex * ex + ey * ey >= 1.0) {
                    continue; // outside the outline's ellipses, so outside the outline
                }
                const double d = inside_distance(boundary, p);
                if (d > 0.55 * spacing) {
                    points.push_back({d, p});
                }
            }
        }
        return points;
    };
    double low = 2.0;
    double high = 5.0;
    for (int step = 0; step < 40; ++step) {
        const double mid = (low + high) / 2;
        (lattice(mid).size() >= interior_count ? low : high) = mid;
    }
    auto points = lattice(low);
    check(points.size() >= interior_count, "too few lattice points");
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    points.resize(interior_count);
    std::vector<point> result;
    for (const auto& [d, p] : points) {
        result.push_back(p);
    }
    std::sort(result.begin(), result.end(), [](point a, point b) { return a.x != b.x ? a.x > b.x : a.y > b.y; });
    return result;
}

struct triangle {
    int a, b, c;
};

// Bowyer-Watson Delaunay triangulation; the points' hull is the outline, so
// the result is a triangulated disc. Triangles come out counter-clockwise,
// each starting at its smallest point, in ascending order. Circumcircles are
// filed in a grid of buckets so that each insertion looks at few triangles.
std::vector<triangle> triangulate(const std::vector<point>& points)
{
    struct cell {
        int v[3];
        point centre;
        double radius2;
        bool alive;
    };
    constexpr double bucket = 8.0;
    constexpr double grid_left = -half_width - 2 * bucket;
    constexpr double grid_bottom = bottom_y - 2 * bucket;
    constexpr int columns = static_cast<int>(2 * (half_width + 2 * bucket) / bucket) + 1;
    constexpr int rows = static_cast<int>((top_y - bottom_y + 4 * bucket) / bucket) + 1;
    auto column_of = [](double x) { return std::clamp(static_cast<int>((x - grid_left) / bucket), 0, columns - 1); };
    auto row_of = [](double y) { return std::clamp(static_cast<int>((y - grid_bottom) / bucket), 0, rows - 1); };

    std::vector<point> all = points;
    const int n = static_cast<int>(points.size());
    all.push_back({-1e6, -1e6});
    all.push_back({1e6, -1e6});
    all.push_back({0, 1e6});

    std::vector<cell> cells;
    std::vector<std::vector<std::size_t>> buckets(static_cast<std::size_t>(columns * rows));
    std::vector<std::size_t> wide; // circles too large for the grid
    auto add = [&](int a, int b, int c) {
        const point pa = all[static_cast<std::size_t>(a)];
        const point pb = all[static_cast<std::size_t>(b)];
        const point pc = all[static_cast<std::size_t>(c)];
        const double d = 2 * (pa.x * (pb.y - pc.y) + pb.x * (pc.y - pa.y) + pc.x * (pa.y - pb.y));
        const double a2 = pa.x * pa.x + pa.y * pa.y;
        const double b2 = pb.x * pb.x + pb.y * pb.y;
        const double c2 = pc.x * pc.x + pc.y * pc.y;
        const point centre{(a2 * (pb.y - pc.y) + b2 * (pc.y - pa.y) + c2 * (pa.y - pb.y)) / d,
            (a2 * (pc.x - pb.x) + b2 * (pa.x - pc.x) + c2 * (pb.x - pa.x)) / d};
        const point r = pa - centre;
        const double radius2 = r.x * r.x + r.y * r.y;
        const std::size_t index = cells.size();
        cells.push_back({{a, b, c}, centre, radius2, true});
        const double radius = std::sqrt(radius2);
        if (radius > 4 * bucket) {
            wide.push_back(index);
            return;
        }
        for (int col = column_of(centre.x - radius); col <= column_of(centre.x + radius); ++col) {
            for (int row = row_of(centre.y - radius); row <= row_of(centre.y + radius); ++row) {
                buckets[static_cast<std::size_t>(row * columns + col)].push_back(index);
            }
        }
    };
    add(n, n + 1, n + 2);

    for (int i = 0; i < n; ++i) {
        const point p = points[static_cast<std::size_t>(i)];
        std::map<std::pair<int, int>, int> edges;
        auto visit = [&](std::size_t index) {
            auto& c = cells[index];
            if (!c.alive) {
                return;
            }
            const point r = p - c.centre;
            if (r.x * r.x + r.y * r.y >= c.radius2) {
                return;
            }
            c.alive = false;
            for (int k = 0; k < 3; ++k) {
                const int a = c.v[k];
                const int b = c.v[(k + 1) % 3];
                if (edges.erase({b, a}) == 0) {
                    edges[{a, b}] = 1;
                }
            }
        };
        for (const auto index : buckets[static_cast<std::size_t>(row_of(p.y) * columns + column_of(p.x))]) {
            visit(index);
        }
        for (const auto index : wide) {
            visit(index);
        }
        std::erase_if(wide, [&](std::size_t index) { return !cells[index].alive; });
        for (const auto& [edge, unused] : edges) {
            add(edge.first, edge.second, i);
        }
    }

    std::vector<triangle> result;
    for (const auto& c : cells) {
        if (c.alive && c.v[0] < n && c.v[1] < n && c.v[2] < n) {
            std::array<int, 3> v{c.v[0], c.v[1], c.v[2]};
            std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
            result.push_back({v[0], v[1], v[2]});
        }
    }
    std::sort(result.begin(), result.end(),
        [](const triangle& x, const triangle& y) { return std::tie(x.a, x.b, x.c) < std::tie(y.a, y.b, y.c); });
    return result;
}

// Where the landmarks of the 68-point scheme lie on this face (subject's
// right on the -x side).
std::array<point, 68> landmark_targets()
{
    std::array<point, 68> t{};
    for (int i = 0; i <= 16; ++i) { // jaw, 0 on the -x side, 8 the chin
        const double angle = pi + 0.14 + (pi - 0.28) * i / 16.0;
        t[static_cast<std::size_t>(i)] = {72.0 * std::cos(angle), 14.0 + 118.0 * std::sin(angle)};
    }
    for (int i = 0; i < 5; ++i) { // brows, outer to inner and inner to outer
        const double x = 52.0 - 9.5 * i;
        const double y = 41.0 + 5.0 * std::sin(pi * (i + 0.5) / 5.0);
        t[static_cast<std::size_t>(17 + i)] = {-x, y};
        t[static_cast<std::size_t>(26 - i)] = {x, y};
    }
    for (int i = 0; i < 4; ++i) { // nose bridge down to the tip
        t[static_cast<std::size_t>(27 + i)] = {0.0, 18.0 - 10.0 * i};
    }
    for (int i = 0; i < 5; ++i) { // nostrils
        t[static_cast<std::size_t>(31 + i)] = {-14.0 + 7.0 * i, -21.0 + (i == 2 ? -2.0 : 0.0)};
    }
    const double eye_angles[6] = {pi, 2 * pi / 3, pi / 3, 0, -pi / 3, -2 * pi / 3};
    for (int i = 0; i < 6; ++i) { // eyes: outer corner, upper lid, inner corner, lower lid
        const double ex = 13.0 * std::cos(eye_angles[i]);
        const double ey = 5.0 * std::sin(eye_angles[i]);
        t[static_cast<std::size_t>(36 + i)] = {-32.0 + ex, 20.0 + ey};
    }
    // The left eye mirrors the right one: 42 inner corner, 45 outer corner.
    const int mirrored[6] = {45, 44, 43, 42, 47, 46};
    for (int i = 0; i < 6; ++i) {
        const point p = t[static_cast<std::size_t>(36 + i)];
        t[static_cast<std::size_t>(mirrored[i])] = {-p.x, p.y};
    }
    for (int i = 0; i < 12; ++i) { // outer lips from the -x corner, over the top
        const double angle = pi - 2 * pi * i / 12.0;
        t[static_cast<std::size_t>(48 + i)] = {26.0 * std::cos(angle), -50.0 + (angle > -1e-9 ? 8.0 : 10.0) * std::sin(angle)};
    }
    for (int i = 0; i < 8; ++i) { // inner lips
        const double angle = pi - 2 * pi * i / 8.0;
        t[static_cast<std::size_t>(60 + i)] = {19.0 * std::cos(angle), -50.0 + 2.5 * std::sin(angle)};
    }
    return t;
}

double gaussian(point p, point centre, double sx, double sy)
{
    const double dx = (p.x - centre.x) / sx;
    const double dy = (p.y - centre.y) / sy;
    return std::exp(-0.5 * (dx * dx + dy * dy));
}

// The depth of the face at p before scaling: a dome that meets the rim at
// 0, the nose ridge and tip, eye sockets, lips and chin.
double raw_depth(point p, point nose_tip)
{
    const double dx = p.x / half_width;
    const double dy = (p.y - centre_y) / (p.y >= centre_y ? upper_axis : lower_axis);
    const double dome = std::sqrt(std::max(0.0, 1.0 - dx * dx - dy * dy));
    double z = 80.0 * std::pow(dome, 0.7);
    z += 30.0 * gaussian(p, nose_tip, 7.0, 9.0);
    z += 14.0 * std::exp(-0.5 * (p.x / 5.0) * (p.x / 5.0)) * std::clamp((22.0 - p.y) / 34.0, 0.0, 1.0)
        * std::clamp((p.y - nose_tip.y + 12.0) / 12.0, 0.0, 1.0);
    z -= 9.0 * (gaussian(p, {-32.0, 20.0}, 12.0, 7.0) + gaussian(p, {32.0, 20.0}, 12.0, 7.0));
    z += 5.0 * gaussian(p, {0.0, -50.0}, 18.0, 8.0);
    z += 4.0 * gaussian(p, {0.0, -92.0}, 16.0, 10.0);
    return z * dome; // nothing but the rim at depth 0
}

} // namespace

generated_face_mesh generate_face_mesh(const std::array<std::int32_t, 68>& landmark_vertices)
{
    // Geometry in the picture plane.
    std::vector<point> points = boundary_points();
    const auto interior = interior_points(points);
    points.insert(points.end(), interior.begin(), interior.end());
    check(points.size() == vertex_count, "wrong number of points");

    auto triangles = triangulate(points);
    check(triangles.size() == triangle_count, "the triangulation is not a disc of the wanted size");

    std::vector<std::set<int>> neighbours(vertex_count);
    std::vector<std::vector<int>> fans(vertex_count);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const int v[3] = {triangles[t].a, triangles[t].b, triangles[t].c};
        for (int k = 0; k < 3; ++k) {
            neighbours[static_cast<std::size_t>(v[k])].insert(v[(k + 1) % 3]);
            neighbours[static_cast<std::size_t>(v[k])].insert(v[(k + 2) % 3]);
            fans[static_cast<std::size_t>(v[k])].push_back(static_cast<int>(t));
        }
    }
    auto is_boundary = [](int v) { return v < boundary_count; };

    // Vertex numbers. label[v] is the number of point v.
    std::vector<int> label(vertex_count, -1);
    std::vector<bool> used(vertex_count, false);
    auto assign = [&](int v, int number) {
        check(label[static_cast<std::size_t>(v)] < 0 && !used[static_cast<std::size_t>(number)], "number given twice");
        label[static_cast<std::size_t>(v)] = number;
        used[static_cast<std::size_t>(number)] = true;
    };
    // The fixed first three: point 0, its lower neighbour (the last outline
    // point) and its upper neighbour.
    assign(0, 0);
    assign(boundary_count - 1, 1);
    assign(1, 2);

    // Landmarks on the points nearest to where they lie.
    const auto targets = landmark_targets();
    std::vector<int> landmark_point(68, -1);
    for (std::size_t i = 0; i < 68; ++i) {
        int best = -1;
        for (int v = 0; v < vertex_count; ++v) {
            if (label[static_cast<std::size_t>(v)] >= 0) {
                continue;
            }
            if (best < 0
                || length(points[static_cast<std::size_t>(v)] - targets[i])
                    < length(points[static_cast<std::size_t>(best)] - targets[i])) {
                best = v;
            }
        }
        assign(best, landmark_vertices[i]);
        landmark_point[i] = best;
    }

    // The wireframe begins (1, 0), (2, 0), (4, 0): 4 is a neighbour of 0, 3 is not.
    auto by_x = [&](int a, int b) {
        const point pa = points[static_cast<std::size_t>(a)];
        const point pb = points[static_cast<std::size_t>(b)];
        return pa.x != pb.x ? pa.x > pb.x : pa.y > pb.y;
    };
    std::vector<int> order(vertex_count);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), by_x);
    {
        std::optional<int> four;
        for (const int v : order) {
            if (label[static_cast<std::size_t>(v)] < 0 && neighbours[0].count(v) != 0 && !four) {
                four = v;
            }
        }
        check(four.has_value(), "point 0 has no inner neighbour");
        assign(*four, 4);
        for (const int v : order) {
            if (label[static_cast<std::size_t>(v)] < 0 && neighbours[0].count(v) == 0) {
                assign(v, 3);
                break;
            }
        }
    }

    // Two triangles around vertex 153 that meet only there, numbered
    // (130, 149, 153) and (176, 168, 153); and one at landmark 9's vertex,
    // numbered (1173, 1029, 1182).
    auto free_vertex = [&](int v) { return label[static_cast<std::size_t>(v)] < 0; };
    auto others = [&](int t, int centre) {
        // The two other corners, counter-clockwise after the centre.
        const auto& tri = triangles[static_cast<std::size_t>(t)];
        const int v[3] = {tri.a, tri.b, tri.c};
        for (int k = 0; k < 3; ++k) {
            if (v[k] == centre) {
                return std::pair<int, int>{v[(k + 1) % 3], v[(k + 2) % 3]};
            }
        }
        throw std::logic_error("not a corner");
    };
    std::vector<int> first_triangles;
    {
        bool done = false;
        for (std::size_t rank = 153; rank < order.size() && !done; ++rank) {
            const int centre = order[rank];
            if (!free_vertex(centre) || is_boundary(centre)) {
                continue;
            }
            const auto& fan = fans[static_cast<std::size_t>(centre)];
            for (std::size_t i = 0; i < fan.size() && !done; ++i) {
                for (std::size_t j = 0; j < fan.size() && !done; ++j) {
                    const auto [a1, b1] = others(fan[i], centre);
                    const auto [a2, b2] = others(fan[j], centre);
                    const std::set<int> corners{a1, b1, a2, b2};
                    if (i == j || corners.size() != 4
                        || !std::all_of(corners.begin(), corners.end(), free_vertex)) {
                        continue;
                    }
                    assign(centre, 153);
                    assign(a1, 130);
                    assign(b1, 149);
                    assign(a2, 176);
                    assign(b2, 168);
                    first_triangles = {fan[i], fan[j]};
                    done = true;
                }
            }
        }
        check(done, "no vertex for the second and third triangles");

        const int chin_side = landmark_point[9];
        bool found = false;
        for (const int t : fans[static_cast<std::size_t>(chin_side)]) {
            const auto [a, b] = others(t, chin_side);
            if (free_vertex(a) && free_vertex(b)) {
                assign(a, 1182);
                assign(b, 1173);
                first_triangles.insert(first_triangles.begin(), t);
                found = true;
                break;
            }
        }
        check(found, "no triangle for the first one");
    }

    // The chin vertex: the free inner point nearest to its position, moved
    // onto it.
    {
        int chin = -1;
        for (int v = boundary_count; v < vertex_count; ++v) {
            if (free_vertex(v)
                && (chin < 0
                    || length(points[static_cast<std::size_t>(v)] - chin_position)
                        < length(points[static_cast<std::size_t>(chin)] - chin_position))) {
                chin = v;
            }
        }
        check(chin >= 0 && length(points[static_cast<std::size_t>(chin)] - chin_position) < 2.0,
            "no inner point near the chin");
        assign(chin, chin_vertex);
        points[static_cast<std::size_t>(chin)] = chin_position;
    }

    // Everyone else in order of x, right to left.
    int next = 0;
    for (const int v : order) {
        if (label[static_cast<std::size_t>(v)] >= 0) {
            continue;
        }
        while (used[static_cast<std::size_t>(next)]) {
            ++next;
        }
        assign(v, next);
    }

    // Depth: the nose tip is landmark 30's point.
    const point nose_tip = points[static_cast<std::size_t>(landmark_point[30])];
    std::vector<double> depth(vertex_count);
    for (int v = 0; v < vertex_count; ++v) {
        depth[static_cast<std::size_t>(v)] = raw_depth(points[static_cast<std::size_t>(v)], nose_tip);
    }
    const double deepest = *std::max_element(depth.begin(), depth.end());
    check(depth[static_cast<std::size_t>(landmark_point[30])] == deepest, "the nose tip is not the front-most point");

    // Texture coordinates: the picture-plane projection, bent smoothly so
    // that the first three vertices take their fixed values.
    std::vector<point> uv(vertex_count);
    for (int v = 0; v < vertex_count; ++v) {
        const point p = points[static_cast<std::size_t>(v)];
        uv[static_cast<std::size_t>(v)] = {(p.x + half_width) / (2 * half_width), (top_y - p.y) / (top_y - bottom_y)};
    }
    const int fixed_points[3] = {0, boundary_count - 1, 1};
    {
        constexpr double reach = 6.0;
        auto kernel = [&](point a, point b) {
            const double d = length(a - b) / reach;
            return std::exp(-d * d);
        };
        double matrix[3][3];
        point offset[3];
        for (int i = 0; i < 3; ++i) {
            const int v = fixed_points[i];
            for (int j = 0; j < 3; ++j) {
                matrix[i][j] = kernel(points[static_cast<std::size_t>(v)], points[static_cast<std::size_t>(fixed_points[j])]);
            }
            offset[i] = point{fixed_uv[i][0] / 65535.0, fixed_uv[i][1] / 65535.0} - uv[static_cast<std::size_t>(v)];
        }
        // Solve matrix * weights = offset (3x3, by Cramer's rule).
        auto det3 = [](const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double d = det3(matrix);
        point weights[3];
        for (int k = 0; k < 3; ++k) {
            double mx[3][3];
            double my[3][3];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    mx[i][j] = j == k ? offset[i].x : matrix[i][j];
                    my[i][j] = j == k ? offset[i].y : matrix[i][j];
                }
            }
            weights[k] = {det3(mx) / d, det3(my) / d};
        }
        for (int v = 0; v < vertex_count; ++v) {
            for (int k = 0; k < 3; ++k) {
                const double w = kernel(points[static_cast<std::size_t>(v)], points[static_cast<std::size_t>(fixed_points[k])]);
                uv[static_cast<std::size_t>(v)].x += w * weights[k].x;
                uv[static_cast<std::size_t>(v)].y += w * weights[k].y;
            }
        }
    }

    // Depth in the mesh's units, the lower face lifted smoothly so that the
    // chin vertex reaches its depth; the lift has died out at the nose.
    std::vector<double> z(vertex_count);
    for (int v = 0; v < vertex_count; ++v) {
        z[static_cast<std::size_t>(v)] = rim_z + depth[static_cast<std::size_t>(v)] * (tip_z - rim_z) / deepest;
    }
    {
        const auto chin = static_cast<std::size_t>(std::find(label.begin(), label.end(), chin_vertex) - label.begin());
        const double lift = chin_z - z[chin];
        for (int v = 0; v < vertex_count; ++v) {
            z[static_cast<std::size_t>(v)] += lift * gaussian(points[static_cast<std::size_t>(v)], chin_position, 30.0, 20.0);
        }
        check(std::abs(z[chin] - chin_z) < 1e-9, "the chin missed its depth");
        check(*std::max_element(z.begin(), z.end()) == z[static_cast<std::size_t>(landmark_point[30])],
            "the lifted chin reaches past the nose tip");
    }

    // The mesh in vertex-number order.
    generated_face_mesh mesh;
    mesh.positions.resize(3 * vertex_count);
    mesh.texture_coordinates.resize(2 * vertex_count);
    for (int v = 0; v < vertex_count; ++v) {
        const auto n = static_cast<std::size_t>(label[static_cast<std::size_t>(v)]);
        const point p = points[static_cast<std::size_t>(v)];
        mesh.positions[3 * n] = static_cast<std::int32_t>(std::lround(p.x * 100));
        mesh.positions[3 * n + 1] = static_cast<std::int32_t>(std::lround(p.y * 100));
        mesh.positions[3 * n + 2] = static_cast<std::int32_t>(std::lround(z[static_cast<std::size_t>(v)] * 100));
        const point t = uv[static_cast<std::size_t>(v)];
        mesh.texture_coordinates[2 * n] = static_cast<std::uint16_t>(std::lround(std::clamp(t.x, 0.0, 1.0) * 65535));
        mesh.texture_coordinates[2 * n + 1] = static_cast<std::uint16_t>(std::lround(std::clamp(t.y, 0.0, 1.0) * 65535));
    }
    for (int i = 0; i < 3; ++i) {
        mesh.positions[static_cast<std::size_t>(3 * i)] = static_cast<std::int32_t>(std::lround(fixed_positions[i].x * 100));
        mesh.positions[static_cast<std::size_t>(3 * i + 1)] = static_cast<std::int32_t>(std::lround(fixed_positions[i].y * 100));
        mesh.positions[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::int32_t>(std::lround(fixed_z[i] * 100));
        mesh.texture_coordinates[static_cast<std::size_t>(2 * i)] = static_cast<std::uint16_t>(fixed_uv[i][0]);
        mesh.texture_coordinates[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint16_t>(fixed_uv[i][1]);
    }

    // Triangles: the three fixed ones first, then the others, each starting
    // at its smallest number, in order.
    std::vector<std::array<int, 3>> rest;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        std::array<int, 3> numbered{label[static_cast<std::size_t>(tri.a)], label[static_cast<std::size_t>(tri.b)],
            label[static_cast<std::size_t>(tri.c)]};
        if (std::find(first_triangles.begin(), first_triangles.end(), static_cast<int>(t)) != first_triangles.end()) {
            continue;
        }
        std::rotate(numbered.begin(), std::min_element(numbered.begin(), numbered.end()), numbered.end());
        rest.push_back(numbered);
    }
    std::sort(rest.begin(), rest.end());
    const std::array<int, 3> fixed_triangles[3] = {{1173, 1029, 1182}, {130, 149, 153}, {176, 168, 153}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& tri = triangles[static_cast<std::size_t>(first_triangles[i])];
        std::multiset<int> numbers{label[static_cast<std::size_t>(tri.a)], label[static_cast<std::size_t>(tri.b)],
            label[static_cast<std::size_t>(tri.c)]};
        check(numbers == std::multiset<int>(fixed_triangles[i].begin(), fixed_triangles[i].end()),
            "a fixed triangle lost its numbers");
        mesh.triangles.insert(mesh.triangles.end(), fixed_triangles[i].begin(), fixed_triangles[i].end());
    }
    for (const auto& tri : rest) {
        mesh.triangles.insert(mesh.triangles.end(), tri.begin(), tri.end());
    }

    // Every triangle keeps its turn in the texture, so the unwrap does not
    // fold over itself.
    for (std::size_t t = 0; t < mesh.triangles.size(); t += 3) {
        point corner[3];
        point flat[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t v = mesh.triangles[t + static_cast<std::size_t>(k)];
            corner[k] = {static_cast<double>(mesh.texture_coordinates[2 * v]),
                static_cast<double>(mesh.texture_coordinates[2 * v + 1])};
            flat[k] = {static_cast<double>(mesh.positions[3 * v]), static_cast<double>(mesh.positions[3 * v + 1])};
        }
        check(cross(flat[1] - flat[0], flat[2] - flat[0]) > 0, "a triangle turns clockwise");
        // v grows downwards: the texture turns the other way.
        check(cross(corner[1] - corner[0], corner[2] - corner[0]) < 0, "the texture folds over");
    }
    return mesh;
}

std::string face_mesh_source(const generated_face_mesh& mesh)
{
    std::ostringstream out;
    out << "// The built-in face mesh. Written by zyk_face_mesh_generator\n"
           "// (libs/utils/tools/face_mesh); do not edit by hand.\n\n"
           "#include <zyk/utils/internal/face_mesh_data.hpp>\n\n"
           "namespace zyk::face_mesh_data {\n\n";
    auto write = [&](const char* declaration, std::size_t count, std::size_t per_line, auto&& item) {
        out << declaration << " = {\n";
        for (std::size_t i = 0; i < count; ++i) {
            out << (i % per_line == 0 ? "    " : " ") << item(i) << ",";
            if (i % per_line == per_line - 1 || i + 1 == count) {
                out << "\n";
            }
        }
        out << "};\n\n";
    };
    write("const float positions[vertex_count * 3]", mesh.positions.size(), 9, [&](std::size_t i) {
        const std::int32_t hundredths = mesh.positions[i];
        const std::int32_t magnitude = hundredths < 0 ? -hundredths : hundredths;
        char text[32];
        std::snprintf(text, sizeof text, "%s%d.%02df", hundredths < 0 ? "-" : "", magnitude / 100, magnitude % 100);
        return std::string(text);
    });
    write("const std::uint16_t texture_coordinates[vertex_count * 2]", mesh.texture_coordinates.size(), 10,
        [&](std::size_t i) { return std::to_string(mesh.texture_coordinates[i]); });
    write("const std::uint16_t triangles[index_count]", mesh.triangles.size(), 12,
        [&](std::size_t i) { return std::to_string(mesh.triangles[i]); });
    out << "} // namespace zyk::face_mesh_data\n";
    return out.str();
}

} // namespace zyk::tools
