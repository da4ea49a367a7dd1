#pragma once

// The public face mesh network (192 x 192 RGB in 0..1; 468 mesh points and a
// face flag), copied into the graphs of the landmark, prior and lips contracts, and
// the 68-point landmark layout read off its mesh ("right" and "left" the
// subject's): 0-16 face contour from the right round the chin (8); 17-21 right
// and 22-26 left brow, from the picture's left; 27-30 nose bridge down; 31-35
// nostrils from the right; 36-41 right and 42-47 left eye, from the corner on
// the picture's left over the upper lid (36, 45 outer corners; 39, 42 inner);
// 48-59 outer and 60-67 inner lips from the right corner (48, 60) over the
// upper lip.

#include <zyk/tflite/tools/model_builder.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zyk::model_adapters::face_mesh {

inline constexpr int input_side = 192;
inline constexpr int mesh_points = 468;
inline constexpr int landmark_count = 68;

// The mesh points whose mean is each landmark, in landmark order.
[[nodiscard]] const std::array<std::vector<int>, landmark_count>& landmark_mesh_points();

// The landmark each landmark becomes in the mirrored picture.
[[nodiscard]] const std::array<int, landmark_count>& mirrored_landmarks();

// The attention variant's refined lip points (outer and inner contour and
// two rings between, 20 each), by which it is told from the plain network.
inline constexpr int refined_lip_points = 80;

struct copied_mesh {
    int input; // [batch, 192, 192, 3], fed by the caller's operators (rewired)
    int mesh;  // [batch, 1404]: x, y, depth per mesh point
    int flag;  // [batch, 1]: the face flag before its logistic
};

// Copies the public network, plain or its attention variant, into `b` for
// `batch` pictures at once and flattens its outputs; of the attention
// variant only the mesh and the flag (the lips', eyes' and irises' heads are
// left out). The caller adds its own operators in front of `input` (then
// rewires the input and moves those operators to the front). A model of
// another shape is refused with tflite::model_error.
[[nodiscard]] copied_mesh copy(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& public_model,
                               int batch = 1);

struct copied_lips {
    int input; // [batch, 192, 192, 3], fed by the caller's operators (rewired)
    int lips;  // [batch, 160]: x, y per refined lip point, in the input's pixels
};

// Copies of the attention variant only what its refined lip points need
// (the trunk and the lips' head; neither the mesh's, the eyes', the irises'
// nor the flag's heads). Another model, the plain network among them, is
// refused with tflite::model_error.
[[nodiscard]] copied_lips copy_refined_lips(tflite::tools::model_builder& b,
                                            const std::vector<std::uint8_t>& attention_model);

// A rectangle of the network's input outside which every pixel has one
// colour (a picture framed over its mean colour).
struct window {
    int left;
    int top;
    int width;
    int height;
};

// The network without its heads, for a contract that reads only a few
// linear combinations of the mesh: `mesh_combinations` folds them into the
// mesh head's last convolution, so that neither the face flag's head nor the
// mesh values nobody reads are computed. Given a window, the first stages
// run on the input with flat rows and columns taken out of its margins
// (docs/architecture.md, "The lips contract model").
struct copied_trunk {
    int input;    // [batch, 192, 192, 3] less the rows and columns taken out
    int features; // what the mesh head's last convolution reads
    tflite::shape_t head_shape; // that convolution's weights: [1404, h, w, channels]
    std::vector<float> head_weights;
    std::vector<float> head_bias;
    tflite::op_options head_options;
    // Input rows taken out above and below the window, columns left and
    // right of it.
    int above = 0;
    int below = 0;
    int left = 0;
    int right = 0;
};

// Refused with tflite::model_error as copy() refuses, and when the mesh does
// not come straight from one convolution.
[[nodiscard]] copied_trunk copy_trunk(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& public_model,
                                      int batch = 1, const std::optional<window>& flat_outside = std::nullopt);

// weights [units, 1404] (row-major) times the flattened mesh, plus `bias`:
// [batch, 1, 1, units], one convolution of the trunk's features.
[[nodiscard]] int mesh_combinations(tflite::tools::model_builder& b, const copied_trunk& trunk, int units,
                                    const std::vector<float>& weights, const std::vector<float>& bias);

// Weights of a fully connected layer from the flattened mesh to the x, y
// pairs of the listed landmarks (each the mean of its mesh points), times
// `factor`: [2 n, 1404] row-major.
[[nodiscard]] std::vector<float> landmark_weights(std::span<const int> landmarks, float factor);

} // namespace zyk::model_adapters::face_mesh
