#pragma once

// The head-model folder that the build writes beside the adapted networks,
// read through the engine, and its landmarks seen through the pipeline's
// camera.

#include <zyk/ftk_engine/head_model_folder.hpp>

#include <array>
#include <string>
#include <vector>

namespace zyk::model_adapters::testing {

inline const std::string written_head_model_path = std::string(ZYK_DEPS_DIR) + "/MoMoFTK";

[[nodiscard]] const ftk_head_model_folder& written_head_model();

// The 68 landmark vertices (zyk::landmark_to_head_vertex) of the neutral
// head (shape coefficients 0) projected for the pose {pitch, yaw, roll, tx,
// ty, scale} (the first six latents of a face) into a width x height frame
// at 55 degrees: x, y per landmark.
[[nodiscard]] std::vector<float> project_landmarks(const std::array<float, 6>& pose, int width, int height);

} // namespace zyk::model_adapters::testing
