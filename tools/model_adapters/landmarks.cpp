/*
 * Wraps a copy of the face mesh network in operators that turn it into a landmark model. The copy
 * is made first; scaling and resizing are added next and moved ahead of it, and last come one
 * constant-weight layer per landmark group and the score's logistic. One table of groups sets the
 * order and sizes of the point outputs.
 */
#include "landmarks.hpp"

#include "face_mesh.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <numeric>
#include <string>

namespace zyk::model_adapters::landmarks {

namespace t = tflite::tools;

const std::array<std::vector<int>, 4>& output_landmarks()
{
    static const std::array<std::vector<int>, 4> outputs = [] {
        const auto range = [](int first, int last) {
            std::vector<int> list(static_cast<std::size_t>(last - first + 1));
            std::iota(list.begin(), list.end(), first);
            return list;
        };
        const auto join = [](std::vector<int> a, const std::vector<int>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        // The groups overlap: landmarks 17-21, for instance, are in the first and the third, and
        // each layer computes them for itself.
        return std::array<std::vector<int>, 4>{
            join(range(0, 36), {39, 42, 45, 48, 54}),
            range(48, 67),
            join(range(17, 21), range(36, 41)),
            join(range(22, 26), range(42, 47)),
        };
    }();
    return outputs;
}

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model, int side)
{
    t::model_builder b;
    b.description("landmarks: " + std::to_string(side) + "x" + std::to_string(side)
                  + " RGB in, 68 landmarks in four groups and a face score out");
    const auto mesh = face_mesh::copy(b, public_model);

    // In front: 0..255 -> 0..1 at the network's side.
    const auto copied_operators = b.operator_count();
    const int image = b.tensor({1, side, side, 3}, tflite::element_type::float32, "image");
    int scaled = t::mul(b, image, t::scalar(b, 1.0F / 255.0F));
    if (side != face_mesh::input_side) {
        scaled = t::resize_bilinear(b, scaled, face_mesh::input_side, face_mesh::input_side);
    }
    b.rewire(mesh.input, scaled);
    // Moves what was added since the count was taken; the layers behind must come after this call,
    // or they would land ahead of the mesh they read.
    b.move_operators_to_front(copied_operators);

    // Behind: the landmarks of each output, normalised to the input side
    // (the mesh spans the network's input as the crop spans its own).
    std::vector<int> outputs;
    for (const auto& list : output_landmarks()) {
        // An x and a y per landmark: the first group's 42 give 84 units.
        const auto units = static_cast<int>(2 * list.size());
        outputs.push_back(t::fully_connected(b, mesh.mesh, units,
                                             face_mesh::landmark_weights(list, 1.0F / face_mesh::input_side)));
    }
    outputs.push_back(t::logistic(b, mesh.flag));

    b.inputs({image});
    b.outputs(outputs);
    return b.finish();
}

} // namespace zyk::model_adapters::landmarks
