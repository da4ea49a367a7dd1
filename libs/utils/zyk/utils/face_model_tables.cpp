#include <zyk/utils/face_model_tables.hpp>

#include <zyk/utils/internal/face_mesh_data.hpp>

#include <zyk/recognizer/internal/features/ftk/landmark_groups.hpp>

namespace zyk {

const anchor_config& face_detector_anchor_config()
{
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

namespace {

// The face-tracking pipeline's builders fill the group tables.
landmark_groups_t built_by(void (*builder)(landmark_groups_t&))
{
    landmark_groups_t groups;
    builder(groups);
    return groups;
}

} // namespace

const landmark_groups_t& landmark_groups()
{
    static const landmark_groups_t groups = built_by(ftk_landmark_groups_init);
    return groups;
}

const landmark_groups_t& landmark_groups_fine()
{
    static const landmark_groups_t groups = built_by(ftk_landmark_groups_fine_init);
    return groups;
}

const std::unordered_map<std::int32_t, face_geometry>& builtin_face_geometry()
{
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
[[maybe_unused]] const bool built_before_main = [] {
    (void)face_detector_anchor_config();
    (void)landmark_groups();
    (void)landmark_groups_fine();
    (void)builtin_face_geometry();
    return true;
}();

} // namespace
} // namespace zyk
