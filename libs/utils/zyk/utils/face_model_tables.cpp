/*
 * Builds the face model's constant tables once each, as function-local statics handed out by
 * reference, and derives the detector's anchor boxes from one of them. The anchors are computed
 * anew on each call, by walking the layers of the configuration and the cells of each layer's
 * grid. Landmark groups are written as inclusive runs and expanded into plain lists. An
 * initialiser at the end calls the accessors so that the tables exist before main.
 */
#include <zyk/utils/face_model_tables.hpp>

#include <zyk/utils/internal/face_mesh_data.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zyk {

const anchor_config& face_detector_anchor_config()
{
    // The per-layer lists run in parallel, six entries each, with a seventh scale for the last
    // layer's second square. The first grid, 18 rows by 32 columns at stride 4, spans 128 x 72
    // pixels.
    static const anchor_config config{
        {{18, 32}, {9, 16}, {5, 8}, {3, 4}, {3, 4}, {3, 4}},
        {0.1f, 0.2f, 0.37f, 0.54f, 0.71f, 0.88f, 1.05f},
        {{1.0f}, {1.0f}, {1.0f}, {1.0f}, {1.0f}, {1.0f}},
        {4, 8, 16, 32, 64, 80},
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
        {0.1f, 0.1f, 0.2f, 0.2f},
        "flow/ssd_uint8.tflite",
        "TFLFaceDetect",
    };
    return config;
}

std::vector<detector_anchor> face_detector_anchors(std::int32_t width, std::int32_t height)
{
    const anchor_config& config = face_detector_anchor_config();
    // The longer side scales both box dimensions, so a box of ratio 1 stays square on an oblong
    // input.
    const auto m = static_cast<float>(std::max(width, height));
    std::array<float, 4> variances{};
    // Needs at least four configured variances; every anchor gets the same four.
    std::copy_n(config.box_variances.begin(), variances.size(), variances.begin());
    std::vector<detector_anchor> anchors;
    for (std::size_t layer = 0; layer < config.feature_map_sizes.size(); ++layer) {
        const float scale = config.anchor_scales[layer];
        const float next = config.anchor_scales[layer + 1];
        std::vector<std::pair<float, float>> boxes;
        for (const float r : config.aspect_ratios[layer]) {
            if (std::abs(r - 1.0f) < 1e-5f) {
                boxes.emplace_back(m * scale, m * scale);
                // The geometric mean of this layer's scale and the next: for M = 128 the first
                // layer gives sides of 12.8 and 128 x sqrt(0.1 x 0.2), about 18.1.
                const float side = m * std::sqrt(scale * next);
                boxes.emplace_back(side, side);
            } else {
                // Keeps the area at (M x scale) squared while width / height becomes r: r = 4
                // doubles the width and halves the height.
                boxes.emplace_back(m * scale * std::sqrt(r), m * scale / std::sqrt(r));
            }
        }
        const auto [rows, cols] = config.feature_map_sizes[layer];
        const auto stride = static_cast<float>(config.strides[layer]);
        const float offset = config.anchor_offsets[layer];
        // The grids have 796 cells in all, so two boxes per cell give 1592 anchors whatever the
        // input size.
        for (std::int32_t i = 0; i < rows; ++i) {
            for (std::int32_t j = 0; j < cols; ++j) {
                for (const auto& [w, h] : boxes) {
                    // Column goes with x and row with y. At stride 4 the first centre is (2, 2);
                    // at stride 80 column 3 lies at x = 280, outside a 128-pixel input.
                    anchors.push_back({(static_cast<float>(j) + offset) * stride,
                        (static_cast<float>(i) + offset) * stride, w, h, variances});
                }
            }
        }
    }
    return anchors;
}

namespace {

// One landmark group: its name and its landmarks as inclusive runs, in order.
struct landmark_group_runs {
    const char* name;
    std::initializer_list<std::pair<std::int32_t, std::int32_t>> runs;
};

landmark_groups_t groups_of(std::initializer_list<landmark_group_runs> table)
{
    landmark_groups_t groups;
    for (const auto& group : table) {
        // A name listed twice would extend the same list rather than replace it.
        auto& landmarks = groups[group.name];
        for (const auto& [first, last] : group.runs) {
            for (std::int32_t l = first; l <= last; ++l) {
                landmarks.push_back(l);
            }
        }
    }
    return groups;
}

} // namespace

const landmark_groups_t& landmark_groups()
{
    // These groups split the 68 landmarks without overlap: 17 + 5 + 5 + 9 + 6 + 6 + 20.
    static const landmark_groups_t groups = groups_of({
        {"contour", {{0, 16}}},
        {"r_brow", {{17, 21}}},
        {"l_brow", {{22, 26}}},
        {"nose", {{27, 35}}},
        {"r_eye", {{36, 41}}},
        {"l_eye", {{42, 47}}},
        {"mouth", {{48, 67}}},
    });
    return groups;
}

// Each outline runs from one corner to the other; shared corners belong to
// both halves.
const landmark_groups_t& landmark_groups_fine()
{
    // Runs only count upwards, so a lower half that returns to its first corner needs a second run
    // of one: r_eye_dn becomes 39, 40, 41, 36. The contour halves share 8 and the horizontal nose
    // halves share 33.
    static const landmark_groups_t groups = groups_of({
        {"r_brow", {{17, 21}}},
        {"l_brow", {{22, 26}}},
        {"r_contour", {{0, 8}}},
        {"l_contour", {{8, 16}}},
        {"nose_vt", {{27, 30}}},
        {"r_nose_hz", {{31, 33}}},
        {"l_nose_hz", {{33, 35}}},
        {"r_eye_up", {{36, 39}}},
        {"r_eye_dn", {{39, 41}, {36, 36}}},
        {"l_eye_up", {{42, 45}}},
        {"l_eye_dn", {{45, 47}, {42, 42}}},
        {"ext_mouth_up", {{48, 54}}},
        {"ext_mouth_dn", {{54, 59}, {48, 48}}},
        {"int_mouth_up", {{60, 64}}},
        {"int_mouth_dn", {{64, 67}, {60, 60}}},
    });
    return groups;
}

const std::unordered_map<std::int32_t, face_geometry>& builtin_face_geometry()
{
    // The entry points into the static mesh arrays and owns nothing. Byte sizes are taken here,
    // where the array bounds are still known: 39696 for the positions with 4-byte floats, 38868
    // for the indices.
    static const std::unordered_map<std::int32_t, face_geometry> geometry{
        {1,
            {
                face_mesh_data::positions,
                sizeof(face_mesh_data::positions),
                face_mesh_data::texture_coordinates,
                face_mesh_data::triangles,
                sizeof(face_mesh_data::triangles),
                face_mesh_data::index_count,
            }},
    };
    return geometry;
}

namespace {

// Built before main like the other process-wide tables; the accessors also
// build them on first use, so other static initialisers may read them.
[[maybe_unused]] const bool face_tables_built_before_main = [] {
    (void)face_detector_anchor_config();
    (void)landmark_groups();
    (void)landmark_groups_fine();
    (void)builtin_face_geometry();
    // The value itself carries nothing; initialising the constant is what runs the calls above.
    return true;
}();

} // namespace
} // namespace zyk
