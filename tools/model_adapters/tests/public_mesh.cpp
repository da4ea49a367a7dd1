/*
 * Each crop goes through the network by itself, brought to its input size and to 0..1 on a copy,
 * and yields one mesh and one flag in the order of the crops. landmark_of then reduces such a mesh
 * to single landmarks.
 */
#include "public_mesh.hpp"

#include "pictures.hpp"

#include <face_mesh.hpp>

namespace zyk::model_adapters::testing {

public_mesh::public_mesh(tflite::testing::path p) : m_model(tflite::testing::read_file(public_mesh_path), p) {}

std::vector<mesh_result> public_mesh::run(const std::vector<std::vector<float>>& pictures, int side)
{
    std::vector<mesh_result> results;
    for (const auto& picture : pictures) {
        auto input = side == face_mesh::input_side
                         ? picture
                         : resize(picture, side, side, 3, face_mesh::input_side, face_mesh::input_side);
        for (auto& v : input) {
            v /= 255.0F;
        }
        auto outputs = m_model.run({input});
        if (outputs.size() != 2) {
            // One failed run discards the results so far, so a caller that compares the counts
            // never pairs a mesh with the wrong crop.
            return {};
        }
        results.push_back({std::move(outputs[0]), outputs[1].at(0)});
    }
    return results;
}

std::array<float, 3> landmark_of(const std::vector<float>& mesh, int l)
{
    // at throws for a landmark number out of range.
    const auto& points = face_mesh::landmark_mesh_points().at(static_cast<std::size_t>(l));
    std::array<float, 3> sum{};
    for (const int m : points) {
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += mesh.at(3 * static_cast<std::size_t>(m) + c);
        }
    }
    for (auto& v : sum) {
        v /= static_cast<float>(points.size());
    }
    return sum;
}

} // namespace zyk::model_adapters::testing
