#pragma once

// The public face mesh network run on the host as the adapted models run
// it, for the equivalence tests.

#include "runner.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zyk::model_adapters::testing {

inline const std::string public_mesh_path = std::string(ZYK_DEPS_DIR) + "/models/face_landmark.tflite";

struct mesh_result {
    std::vector<float> mesh; // x, y, depth per mesh point, in 192-pixel units
    float flag = 0;          // before its logistic
};

class public_mesh {
public:
    explicit public_mesh(tflite::testing::path p);

    [[nodiscard]] bool ok() const { return m_model.ok(); }
    [[nodiscard]] std::string errors() const { return m_model.errors().joined(); }

    // pictures: side x side RGB crops (0..255), one after another; each is
    // resized to 192 and scaled to 0..1.
    [[nodiscard]] std::vector<mesh_result> run(const std::vector<std::vector<float>>& pictures, int side);

private:
    tflite::testing::loaded_model m_model;
};

// Landmark l (face_mesh.hpp) of a mesh: the mean of its mesh points.
[[nodiscard]] std::array<float, 3> landmark_of(const std::vector<float>& mesh, int l);

[[nodiscard]] inline double logistic(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

} // namespace zyk::model_adapters::testing
