/*
 * The head model is loaded from its folder on the first call and kept for the rest of the program,
 * so later projections share it. Each projection builds its own camera for the given frame size.
 */
#include "written_head_model.hpp"

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/solver.hpp>
#include <zyk/utils/face_model_tables.hpp>

namespace zyk::model_adapters::testing {

const ftk_head_model_folder& written_head_model()
{
    static const auto model = ftk_load_head_model_folder(written_head_model_path);
    return model;
}

std::vector<float> project_landmarks(const std::array<float, 6>& pose, int width, int height)
{
    const std::vector<std::int32_t> vertices(landmark_to_head_vertex.begin(), landmark_to_head_vertex.end());
    const auto camera = ftk_camera_model_create(written_head_model().head, width, height, 55.0F, vertices);
    return ftk_face_mesh_select(camera, pose_record_from_latents(pose), std::vector<float>(30, 0.0F), vertices);
}

} // namespace zyk::model_adapters::testing
