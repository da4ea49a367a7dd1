#pragma once

// The initial face-square detector: a sliding-window scan over 37 window
// sizes with a soft cascade of 41 small trees on normalised pixel
// differences. A scan runs under a time budget and resumes where it stopped
// on the next call; passing windows are grouped by overlap and merged.

#include <array>
#include <cstdint>
#include <vector>

struct ftk_detection {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t size = 0;
    float score = 0.0F;
};

struct tree_stat {
    std::int32_t tree = 0;
    std::uint32_t rejects = 0;
    std::uint32_t cost = 0;
};

inline constexpr std::size_t detector_window_sizes = 37;
inline constexpr std::size_t detector_trees = 41;
inline constexpr std::size_t detector_split_nodes = 572;
inline constexpr std::size_t detector_leaves = 613;

// The built-in cascade. Children >= 0 are split nodes; c < 0 is leaf -c - 1.
struct detector_split {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    std::int32_t child_out = 0;
    std::int32_t child_in = 0;
};

struct face_detector_model {
    std::array<std::int32_t, detector_window_sizes> window_sizes{};
    std::array<std::int32_t, detector_trees> roots{};
    std::array<detector_split, detector_split_nodes> splits{};
    std::array<float, detector_leaves> leaves{};
    std::array<float, detector_trees> thresholds{};
    // [size][node] -> two window positions row * b + column.
    std::vector<std::array<std::array<std::int32_t, 2>, detector_split_nodes>> points;
    // (a, b) -> min(255, floor(((a - b) / (a + b) + 1) * 128)).
    std::array<std::array<std::uint8_t, 256>, 256> npd{};
};

[[nodiscard]] const face_detector_model& builtin_face_detector_model();

// The brightness of the pattern the built-in cascade recognises at a point
// (u, v) of a window (u across, v down, both 0..1): a bright face with two
// dark eyes and a dark mouth.
[[nodiscard]] std::uint8_t face_detector_pattern(float u, float v);

class FTKInitialFaceRectDetector {
public:
    virtual ~FTKInitialFaceRectDetector() = default;

    void init(std::int64_t frame_width, std::int64_t frame_height);

    // Scans the plane for face squares of sides min_size..max_size, skipping
    // the tracked boxes; returns at most `max_results` merged squares. A
    // budget of 0 scans to completion.
    std::vector<ftk_detection> detect(int min_size, int max_size, const std::uint8_t* plane, std::size_t max_results,
                                      const std::vector<ftk_detection>& tracked, std::int64_t budget_ms);

    void scan_windows(const std::uint8_t* plane, int min_size, int max_size, int x0, int y0, int w, int h,
                      std::vector<ftk_detection>& detections, std::int64_t budget_ms);

    // Forgets an interrupted scan.
    void abandon_scan() noexcept { resume_size = -1; }
    [[nodiscard]] bool scan_interrupted() const noexcept { return resume_size > 0; }

    // Plane byte offset of pixel p of a window of side b, relative to the
    // window's base address plane + y - height * x.
    [[nodiscard]] std::int64_t index_map(int orientation, int b, int p) const noexcept;

    std::int64_t width = 0;
    std::int64_t height = 0;
    bool full_frame = false;
    std::int32_t orientation = 0;
    std::vector<int> point_offsets;
    std::vector<tree_stat> tree_stats;
    std::int32_t resume_min = 0;
    std::int32_t resume_max = 0;
    std::int32_t resume_size = -1;
    std::int32_t resume_x = 0;
    std::int32_t resume_y = 0;

private:
    bool evaluate(const std::uint8_t* plane, std::int64_t base, float& sum);
};

// Labels detections whose squares overlap by intersection / union >= eps
// into groups numbered in the order of their first members; returns the
// group count.
std::size_t group_detections(const std::vector<ftk_detection>& detections, double eps, std::vector<int>& labels);
