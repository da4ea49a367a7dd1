/*
 * Builds a synthetic cascade once and slides it over a byte plane to find face squares. The detect
 * method seeds a list with the tracked boxes, scan_windows walks the sizes from large to small and
 * runs evaluate on window after window, and group_detections joins overlapping hits, which detect
 * then merges by weight. The detector keeps state between calls: the resume position, the point
 * offsets of the current size and a tree order learned from rejections. The frame size must be set
 * by init before a scan, and scan_windows must fill the offsets before evaluate reads through
 * them.
 */
#include <zyk/ftk_engine/face_rect_detector.hpp>

#include <zyk/utils/clock.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The built-in cascade is made from the face pattern: every split compares a
// point on a dark feature (eye or mouth) with a point on bright skin, and
// accepts the normalised difference the pattern gives, with a margin.
struct anchor {
    float u;
    float v;
};

constexpr std::array<anchor, 3> dark_points{{{0.30F, 0.38F}, {0.70F, 0.38F}, {0.50F, 0.74F}}};
constexpr std::array<anchor, 5> bright_points{
    {{0.50F, 0.16F}, {0.18F, 0.60F}, {0.82F, 0.60F}, {0.50F, 0.52F}, {0.50F, 0.38F}}};

// Linear congruential step modulo 2^32. The low eight bits are dropped because they repeat with
// short periods, which the small remainders taken by the callers would show.
std::uint32_t next_random(std::uint32_t& state)
{
    state = state * 1664525U + 1013904223U;
    return state >> 8;
}

float jitter(std::uint32_t& state, float reach)
{
    return (static_cast<float>(next_random(state) % 1001) / 1000.0F - 0.5F) * 2.0F * reach;
}

// Rounds the point to a pixel of a window of side b and packs it as row * b + column. For (0.50,
// 0.38) and b = 20 that is column 10, row 7 and position 150.
std::int32_t window_position(anchor a, int b)
{
    const auto at = [b](float t) {
        return std::clamp(static_cast<int>(std::lround(t * static_cast<float>(b - 1))), 0, b - 1);
    };
    return at(a.v) * b + at(a.u);
}

face_detector_model make_model()
{
    face_detector_model model;
    // Sizes grow by a tenth, each rounded from the exact power so that rounding errors don't add
    // up: 20, 22, 24, 27 and so on to 618.
    for (std::size_t k = 0; k < detector_window_sizes; ++k) {
        model.window_sizes[k] = static_cast<std::int32_t>(std::lround(20.0 * std::pow(1.1, static_cast<double>(k))));
    }
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Equal bytes give 128, and so does the pair (0, 0), which would otherwise divide by
            // zero. Dark 30 against bright 200 gives 33, the reverse 222; the min is needed for b
            // = 0, where the formula reaches 256.
            const double f = a + b == 0 ? 0.0 : static_cast<double>(a - b) / static_cast<double>(a + b);
            model.npd[a][b] = static_cast<std::uint8_t>(std::min(255.0, std::floor((f + 1.0) * 128.0)));
        }
    }

    // 39 chains of 14 splits and 2 of 13: 572 splits, 613 leaves. Inside a
    // chain a pass goes on to the next split; the last pass reaches the
    // tree's positive leaf, any failure a negative one.
    std::uint32_t random = 20261213U;
    std::vector<std::array<anchor, 2>> node_points(detector_split_nodes);
    std::int32_t node = 0;
    std::int32_t leaf = 0;
    for (std::size_t t = 0; t < detector_trees; ++t) {
        const int length = t < 39 ? 14 : 13;
        model.roots[t] = node;
        for (int j = 0; j < length; ++j, ++node) {
            auto dark = dark_points[next_random(random) % dark_points.size()];
            auto bright = bright_points[next_random(random) % bright_points.size()];
            dark.u += jitter(random, 0.03F);
            dark.v += jitter(random, 0.02F);
            bright.u += jitter(random, 0.04F);
            bright.v += jitter(random, 0.04F);
            auto& split = model.splits[static_cast<std::size_t>(node)];
            // Both point orders occur, so the accepted range has to match the order: dark first
            // gives low values (0..100), bright first high ones (156..255).
            if (next_random(random) % 2 == 0) {
                node_points[static_cast<std::size_t>(node)] = {dark, bright};
                split.lo = 0;
                split.hi = 100; // the first point clearly darker
            } else {
                node_points[static_cast<std::size_t>(node)] = {bright, dark};
                split.lo = 156;
                split.hi = 255;
            }
            // Leaf k is stored as -(k + 1), which keeps leaf 0 apart from node 0. The increment on
            // the next line must come before child_in is set: in the first tree nodes 0..13 fail
            // to leaves 0..13, and the last pass goes to leaf 14.
            split.child_out = -(leaf + 1);
            model.leaves[static_cast<std::size_t>(leaf++)] = -0.5F;
            split.child_in = j + 1 < length ? node + 1 : -(leaf + 1);
        }
        model.leaves[static_cast<std::size_t>(leaf++)] = 0.3F;
    }
    for (std::size_t i = 0; i < detector_trees; ++i) {
        // Thresholds rise linearly from -0.9845 to 3.5131 and belong to the position in the
        // evaluation order, not to a tree. One failed tree at the start (-0.5) survives, a second
        // (-1.0 against about -0.87) rejects.
        model.thresholds[i] = -0.9845F + (3.5131F + 0.9845F) * static_cast<float>(i) / 40.0F;
    }
    model.points.resize(detector_window_sizes);
    for (std::size_t k = 0; k < detector_window_sizes; ++k) {
        for (std::size_t n = 0; n < detector_split_nodes; ++n) {
            model.points[k][n] = {window_position(node_points[n][0], model.window_sizes[k]),
                                  window_position(node_points[n][1], model.window_sizes[k])};
        }
    }
    return model;
}

std::int64_t clock_ns()
{
    return zyk::monotonic_count();
}

// Maps a score to a positive weight, ln(1 + e^s). Windows that pass the cascade score at least
// about 3.51, so their weights are above 3.5 and a group's total can't be zero.
float softplus(float s)
{
    return std::log(std::exp(s) + 1.0F);
}

// The strict comparison gives a tie to the smaller size: a request of 21 takes 20, not 22.
std::size_t nearest_size_index(const face_detector_model& model, int requested)
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < detector_window_sizes; ++k) {
        if (std::abs(model.window_sizes[k] - requested) < std::abs(model.window_sizes[best] - requested)) {
            best = k;
        }
    }
    return best;
}

// Moves a rejecting cascade entry forward past entries that reject less
// often (or as often and more expensively).
void move_forward(std::vector<tree_stat>& stats, std::size_t i)
{
    while (i > 0) {
        const auto& e = stats[i];
        const auto& p = stats[i - 1];
        bool swap = false;
        // Counts within a ratio of 3/4 to 4/3 are treated as equal, so small differences don't
        // reorder trees. Rejects of 12 against 8 swap (72 > 64); 10 against 8 don't (60 < 64), and
        // cost decides, then the lower tree number.
        if (e.rejects * 6U > p.rejects * 8U) {
            swap = true;
        } else if (e.rejects * 8U < p.rejects * 6U) {
            return;
        } else if (e.cost * 8U < p.cost * 6U) {
            swap = true;
        } else if (e.cost * 6U > p.cost * 8U) {
            return;
        } else {
            swap = e.tree < p.tree;
        }
        if (!swap) {
            return;
        }
        std::swap(stats[i], stats[i - 1]);
        --i;
    }
}

} // namespace

const face_detector_model& builtin_face_detector_model()
{
    // Built on the first call and shared by all detectors; the language makes this initialisation
    // happen once even with several threads.
    static const face_detector_model model = make_model();
    return model;
}

// The ellipses are wide enough that the jittered dark points of the splits stay inside them and
// the jittered bright points stay outside, before rounding to pixels. Changing a radius, an anchor
// or a jitter reach can break that match.
std::uint8_t face_detector_pattern(float u, float v)
{
    const auto inside = [&](anchor c, float ru, float rv) {
        const float du = (u - c.u) / ru;
        const float dv = (v - c.v) / rv;
        return du * du + dv * dv <= 1.0F;
    };
    if (inside(dark_points[0], 0.10F, 0.07F) || inside(dark_points[1], 0.10F, 0.07F) ||
        inside(dark_points[2], 0.17F, 0.06F)) {
        return 30;
    }
    return 200;
}

void FTKInitialFaceRectDetector::init(std::int64_t frame_width, std::int64_t frame_height)
{
    width = frame_width;
    height = frame_height;
    // A saved position is tied to the old frame size, so it can't be carried over.
    abandon_scan();
}

// The plane stores columns of H bytes, rightmost column first, so frame pixel (x, y) lies at (W -
// 1 - x) * H + y. Orientation 0 reads the window upright, 1 swaps rows and columns, 2 mirrors it
// left to right, and other values give a quarter turn. With W = 640 and H = 480, position 0 at
// orientation 0 is offset 306720.
std::int64_t FTKInitialFaceRectDetector::index_map(int o, int b, int p) const noexcept
{
    const std::int64_t row = p / b;
    const std::int64_t col = p % b;
    const std::int64_t W = width;
    const std::int64_t H = height;
    switch (o) {
    case 0: return (W - col - 1) * H + row;
    case 1: return (W - row - 1) * H + col;
    case 2: return (W - b + col) * H + row;
    default: return (W - row - 1) * H + (b - col - 1);
    }
}

// Follows each tree from its root to a leaf, a negative node, and adds the leaf value until the
// sum falls below the threshold of that position. On rejection sum holds only the part added so
// far.
bool FTKInitialFaceRectDetector::evaluate(const std::uint8_t* plane, std::int64_t base, float& sum)
{
    const auto& model = builtin_face_detector_model();
    sum = 0.0F;
    for (std::size_t i = 0; i < tree_stats.size(); ++i) {
        std::int32_t node = model.roots[static_cast<std::size_t>(tree_stats[i].tree)];
        std::uint32_t depth = 0;
        while (node >= 0) {
            const auto n = static_cast<std::size_t>(node);
            const auto a = plane[base + point_offsets[2 * n]];
            const auto b = plane[base + point_offsets[2 * n + 1]];
            const auto v = model.npd[a][b];
            const auto& split = model.splits[n];
            node = split.lo <= v && v <= split.hi ? split.child_in : split.child_out;
            ++depth;
        }
        sum += model.leaves[static_cast<std::size_t>(-node - 1)];
        if (model.thresholds[i] > sum) {
            tree_stats[i].rejects += 4;
            // Cost is a running average of four times the depth walked. The order may be changed
            // here because the loop is left at once; going on would skip or repeat trees.
            tree_stats[i].cost = (tree_stats[i].cost + 4 * depth) / 2;
            move_forward(tree_stats, i);
            return false;
        }
    }
    return true;
}

void FTKInitialFaceRectDetector::scan_windows(const std::uint8_t* plane, int min_size, int max_size, int x0, int y0,
                                              int w, int h, std::vector<ftk_detection>& detections,
                                              std::int64_t budget_ms)
{
    const auto& model = builtin_face_detector_model();
    const std::int64_t t0 = clock_ns();
    std::int64_t counter = 0;
    std::int64_t interval = 10;
    std::int64_t next_check = interval;

    // Equal limits ask for one size, which is snapped to the nearest in the model, and the area
    // becomes a square of that side. A request of 200 takes 197 and moves the corner by one pixel
    // to keep the centre.
    if (min_size == max_size) {
        const auto k = nearest_size_index(model, min_size);
        const int size = model.window_sizes[k];
        x0 -= (size - min_size) / 2;
        y0 -= (size - min_size) / 2;
        w = h = min_size = max_size = size;
    }
    // Cutting the part left of the frame from w keeps the right end in place. This must precede
    // effective_max, which depends on w and h.
    if (x0 < 0) {
        w += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        h += y0;
        y0 = 0;
    }
    const int effective_min = std::max(min_size, 20);
    const int effective_max = std::min({max_size, w, h});

    // A saved position is valid only for the same range of sizes, and a budget of 0 asks for a
    // whole scan from the largest size.
    if (resume_min != effective_min || resume_max != effective_max || budget_ms == 0) {
        abandon_scan();
    }
    if (point_offsets.size() != 2 * detector_split_nodes) {
        point_offsets.assign(2 * detector_split_nodes, 0);
        abandon_scan();
    }
    if (tree_stats.size() != detector_trees) {
        tree_stats.resize(detector_trees);
        for (std::size_t j = 0; j < detector_trees; ++j) {
            // The high starting cost ranks trees that haven't rejected yet as expensive; the first
            // rejection about halves it.
            tree_stats[j] = {static_cast<std::int32_t>(j), 0U, 10000U};
        }
        abandon_scan();
    }

    // Taken before the scan appends anything, so hits of this scan don't hide the windows after
    // them.
    const std::size_t skip_count = detections.size();
    const bool resumed = scan_interrupted();
    int resumed_size = 0;
    int start_x = 0;
    int start_y = 0;
    if (!resumed) {
        for (auto& stat : tree_stats) {
            stat.rejects /= 2;
        }
    } else {
        resumed_size = std::min(resume_size, effective_max);
        start_x = resume_x;
        start_y = resume_y;
        // Cleared now, so a scan that runs to its end leaves nothing to resume; running out of
        // budget sets it again.
        resume_size = -1;
    }

    const auto skipped = [&](int x, int y) {
        bool in_x = false;
        bool in_y = false;
        for (std::size_t i = 0; i < skip_count; ++i) {
            const auto& r = detections[i];
            in_x = in_x || (r.x <= x && x <= r.x + r.size);
            in_y = in_y || (r.y <= y && y <= r.y + r.size);
        }
        return in_x && in_y;
    };

    const int W = static_cast<int>(width);
    const int H = static_cast<int>(height);
    for (int k = static_cast<int>(detector_window_sizes) - 1; k >= 0; --k) {
        const int b = model.window_sizes[static_cast<std::size_t>(k)];
        // Sizes fall from here on, so none of the rest can qualify and the scan is complete.
        if (b < effective_min) {
            return;
        }
        if (b > effective_max || (resumed && b > resumed_size)) {
            continue;
        }
        // The step is a smaller share of larger windows: side 39 moves by 4 pixels, 43 by 2 and
        // 618 by 15.
        const double f = b > 90 ? 0.025 : (b > 40 ? 0.05 : 0.1);
        const int step = std::max(1, static_cast<int>(std::lround(b * f)));
        const bool resumed_here = resumed && b == resumed_size;
        for (std::size_t j = 0; j < detector_split_nodes; ++j) {
            const auto& pair = model.points[static_cast<std::size_t>(k)][j];
            point_offsets[2 * j] = static_cast<int>(index_map(orientation, b, pair[0]));
            point_offsets[2 * j + 1] = static_cast<int>(index_map(orientation, b, pair[1]));
        }
        if (!resumed_here) {
            for (auto& stat : tree_stats) {
                stat.rejects /= 2;
            }
        }
        // w and h bound the window's corner, not its far edge; the second limit keeps the whole
        // window inside the frame, and with it the plane reads.
        const int end_x = std::min(x0 + w, W + 1 - b);
        const int end_y = std::min(y0 + h, H + 1 - b);
        bool first_column = true;
        for (int x = resumed_here ? std::max(x0, start_x) : x0; x < end_x; x += step) {
            // The saved y applies to the interrupted column alone; later columns start at the top
            // again.
            const int first_y = resumed_here && first_column ? std::max(y0, start_y) : y0;
            first_column = false;
            for (int y = first_y; y < end_y; y += step) {
                if (skipped(x, y)) {
                    continue;
                }
                // May be negative; adding a point offset brings it back into the plane.
                const std::int64_t base = y - static_cast<std::int64_t>(H) * x;
                float sum = 0.0F;
                if (evaluate(plane, base, sum)) {
                    detections.push_back({x, y, b, sum});
                }
                ++counter;
                // The first clock check comes after ten windows, so a resumed scan gets past its
                // saved window, which is evaluated again, even when the budget is tiny.
                if (budget_ms > 0 && counter >= next_check) {
                    const std::int64_t elapsed = (clock_ns() - t0) / 1000000;
                    if (elapsed >= budget_ms) {
                        resume_min = effective_min;
                        resume_max = effective_max;
                        resume_size = b;
                        resume_x = x;
                        resume_y = y;
                        return;
                    }
                    // Spaces the clock checks about 0.7 ms apart: 600 windows in 6 ms give 420 / 6
                    // = 70 windows. Until a full millisecond has passed the interval doubles
                    // instead, which also avoids dividing by zero.
                    interval = elapsed == 0 ? std::min<std::int64_t>(interval * 2, 1 << 20)
                                            : std::clamp<std::int64_t>((7 * counter / 10) / elapsed, 10, 200);
                    next_check = counter + interval;
                }
            }
        }
    }
}

// Union-find over all pairs, with path compression and union by rank, so the cost grows with the
// square of the count. Grouping is transitive: two squares that don't overlap share a group if a
// chain of others links them.
std::size_t group_detections(const std::vector<ftk_detection>& detections, double eps, std::vector<int>& labels)
{
    const std::size_t n = detections.size();
    std::vector<std::size_t> parent(n);
    std::vector<int> rank(n, 0);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto find = [&](std::size_t i) {
        std::size_t root = i;
        while (parent[root] != root) {
            root = parent[root];
        }
        while (parent[i] != root) {
            const auto next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const auto& a = detections[i];
            const auto& b = detections[j];
            const double ox = std::min<double>(a.x + a.size, b.x + b.size) - std::max<double>(a.x, b.x);
            const double oy = std::min<double>(a.y + a.size, b.y + b.size) - std::max<double>(a.y, b.y);
            const double inter = std::max(0.0, ox) * std::max(0.0, oy);
            const double uni = static_cast<double>(a.size) * a.size + static_cast<double>(b.size) * b.size - inter;
            // At 0.15, squares of side 100 shifted by 70 pixels join (3000 / 17000 = 0.18), and
            // shifted by 75 they don't (2500 / 17500 = 0.14). The first test keeps empty squares
            // out of the division.
            if (uni > 0 && inter / uni >= eps) {
                auto ra = find(i);
                auto rb = find(j);
                if (ra == rb) {
                    continue;
                }
                if (rank[ra] < rank[rb]) {
                    std::swap(ra, rb);
                }
                parent[rb] = ra;
                if (rank[ra] == rank[rb]) {
                    ++rank[ra];
                }
            }
        }
    }
    labels.assign(n, -1);
    std::vector<int> root_label(n, -1);
    int groups = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto root = find(i);
        if (root_label[root] < 0) {
            root_label[root] = groups++;
        }
        labels[i] = root_label[root];
    }
    return static_cast<std::size_t>(groups);
}

std::vector<ftk_detection> FTKInitialFaceRectDetector::detect(int min_size, int max_size, const std::uint8_t* plane,
                                                              std::size_t max_results,
                                                              const std::vector<ftk_detection>& tracked,
                                                              std::int64_t budget_ms)
{
    std::vector<ftk_detection> detections = tracked;
    int x0 = 0;
    int y0 = 0;
    int w = static_cast<int>(width);
    int h = static_cast<int>(height);
    // Leaves out window corners near the border; on a 640 x 480 frame they lie in x 60..579 and y
    // 30..449. The reduced height also caps the window side at 420.
    if (!full_frame) {
        x0 = 60;
        y0 = 30;
        w -= 120;
        h -= 60;
    }
    scan_windows(plane, min_size, max_size, x0, y0, w, h, detections, budget_ms);
    // The tracked boxes served only to skip windows and must not be merged into the new results.
    detections.erase(detections.begin(), detections.begin() + static_cast<std::ptrdiff_t>(tracked.size()));
    if (detections.empty()) {
        return {};
    }
    std::vector<int> labels;
    const auto groups = group_detections(detections, 0.15, labels);
    std::vector<ftk_detection> merged(groups);
    std::vector<float> totals(groups, 0.0F);
    for (std::size_t i = 0; i < detections.size(); ++i) {
        totals[static_cast<std::size_t>(labels[i])] += softplus(detections[i].score);
    }
    std::vector<std::array<float, 3>> sums(groups, {0.0F, 0.0F, 0.0F});
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const auto g = static_cast<std::size_t>(labels[i]);
        const auto& d = detections[i];
        // Weights within a group add up to 1, so the sums are averages of side and centre. Two
        // equal scores with x 10, side 100 and x 20, side 120 give centre 70, side 110 and x 15.
        const float weight = softplus(d.score) / totals[g];
        sums[g][0] += weight * static_cast<float>(d.size);
        sums[g][1] += weight * static_cast<float>(d.size / 2 + d.x);
        sums[g][2] += weight * static_cast<float>(d.size / 2 + d.y);
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const float side = sums[g][0];
        // The score is the group's total, not its mean, so many agreeing windows outrank a single
        // one of similar score.
        merged[g] = {static_cast<std::int32_t>(std::lround(sums[g][1] - side * 0.5F)),
                     static_cast<std::int32_t>(std::lround(sums[g][2] - side * 0.5F)),
                     static_cast<std::int32_t>(std::lround(side)), totals[g]};
    }
    // Highest scores first; of equal scores the later record first.
    std::vector<std::size_t> order(groups);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (merged[a].score != merged[b].score) {
            return merged[a].score > merged[b].score;
        }
        return a > b;
    });
    std::vector<ftk_detection> result;
    for (std::size_t i = 0; i < std::min(max_results, groups); ++i) {
        result.push_back(merged[order[i]]);
    }
    return result;
}
