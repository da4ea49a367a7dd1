#pragma once

// The landmark classifier: a cascade of stages read from one binary file
// ("META", version 40). Stages reset chosen shape parameters, run a forest of
// pixel-comparison trees per landmark followed by a global linear regression,
// or evaluate a head model to turn parameters into landmarks.

#include <zyk/ftk_engine/head_model.hpp>
#include <zyk/ftk_engine/shape_model.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lbf {

namespace internal {
class ByteReader;
}

inline constexpr std::int32_t classifier_version = 40;

// Names one head model and the vertices that are its landmarks.
struct ModelRecord {
    std::uint8_t build_landmark_submodel = 0;
    std::uint8_t sparse_evaluation = 0;
    HeadModelPaths file_names;
    std::vector<std::int32_t> vertex_indices;
};

void read_model_record(ModelRecord& record, internal::ByteReader& file);

// A split node as stored: 40 bytes in the file.
struct Node {
    std::uint8_t kind = 0; // 1: two-point pixel comparison
    std::int16_t carried = 0;
    float x1 = 0.0F;
    float y1 = 0.0F;
    float x2 = 0.0F;
    float y2 = 0.0F;
    std::uint8_t threshold_kind = 0; // 0: 32-bit integer threshold
    std::int32_t threshold = 0;
};

// A split node packed for prediction: rounded offsets and the threshold.
struct PackedNode {
    std::int8_t x1 = 0;
    std::int8_t y1 = 0;
    std::int8_t x2 = 0;
    std::int8_t y2 = 0;
    std::uint8_t threshold = 0;
    std::uint8_t unused[3]{};
};
static_assert(sizeof(PackedNode) == 8);

inline constexpr std::size_t packed_nodes_per_tree = 15;
inline constexpr std::int32_t valid_tree_depth = 5;

struct Tree {
    std::int32_t depth = 0;
    std::vector<Node> nodes; // heap order, node 0 unused
};

struct LandmarkForest {
    std::vector<Tree> trees;
    std::int32_t landmark_index = 0;
    float max_radius = 0.0F; // longest rounded sample offset
    std::vector<PackedNode> packed; // 15 per tree, tree after tree
};

// Sizes a forest block is checked against.
struct ShapeSizes {
    std::size_t landmark_n = 0;
    std::size_t latents_n = 0;
};

// One refinement of a face's shape, sampling the work image (rows of
// work_image_stride bytes, rows indexed by the shape's x).
struct Hypothesis {
    ShapeModel shape;
    const std::uint8_t* image = nullptr;
};

inline constexpr std::size_t work_image_side = 2048;

struct ForestStage {
    // Reads a forest block and packs its trees; a block that fails the
    // checks of the finishing pass prints "  Forest INVALID" and stays.
    void Read(internal::ByteReader& file, const ShapeSizes& sizes);
    void ReadTrees(internal::ByteReader& file, const ShapeSizes& sizes);

    std::vector<LandmarkForest> forests;
    std::size_t leaf_count = 0; // sum over the trees of 2^(depth - 1)
    std::vector<float> scales; // one per regression output
    std::size_t row_stride = 0; // outputs rounded up to a multiple of 16
    std::vector<std::int8_t> weights; // one row per leaf, zero padded
    std::int32_t target = 0; // 0: parameters, otherwise landmarks
    std::vector<std::int32_t> modes; // 1 assigns, others add
    std::vector<std::int16_t> source_indices;
    std::vector<std::int16_t> target_indices;
    bool valid = false;

    [[nodiscard]] std::size_t output_count() const noexcept { return scales.size(); }

    // Walks every tree at each hypothesis's landmarks and adds the summed
    // regression to its parameters or landmarks. A block that failed the
    // checks at load leaves the hypotheses as they are.
    void Apply(std::span<Hypothesis> hypotheses) const;
};

enum class StageKind : std::int32_t { reset = 0, forest = 1, model = 2 };

// A head model with the landmark vertices a classifier record gives it.
struct ModelEntry {
    std::unique_ptr<HeadModel> model;
    std::vector<std::int32_t> vertex_indices;
    bool sparse_evaluation = false;
    ModelRecord record;

    // Number of values Evaluate returns.
    [[nodiscard]] std::size_t output_size() const noexcept
    {
        return sparse_evaluation ? 3 * vertex_indices.size() : 2 * vertex_indices.size() + 14;
    }

    // Folds the increments 7-13 of the shape parameters into their pose,
    // normalises the quaternion, then evaluates the head model's landmarks.
    std::vector<float> Evaluate(std::vector<float>& shape_params, std::span<const float> model_params) const;
};

struct Stage {
    std::int32_t kind = -1;
    std::vector<std::int32_t> reset_indices;
    std::shared_ptr<const ForestStage> forest;
    const ModelEntry* model = nullptr;
    std::int32_t model_index = -1;
    std::vector<std::int16_t> input_source;
    std::vector<std::int16_t> input_target;
    std::vector<std::int16_t> landmark_source;
    std::vector<std::int16_t> landmark_target;
    std::vector<std::int16_t> param_source;
    std::vector<std::int16_t> param_target;
};

class LbfClassifier {
public:
    // Reads the classifier file; the records' head-model files are resolved
    // under `model_folder`. Every size, count and index is checked against
    // the file and the shapes it describes; a bad file is refused with
    // std::runtime_error.
    void load(const std::string& path, const std::string& model_folder);
    // The same from bytes in memory; `path` names them in errors.
    void load_bytes(std::span<const std::uint8_t> bytes, const std::string& path, const std::string& model_folder);

    std::int32_t landmark_n = 0;
    std::int32_t latents_n = 0;
    std::int32_t image_width = 0;
    std::int32_t image_height = 0;
    std::int32_t fov_degrees = 0;
    std::vector<std::unique_ptr<ModelEntry>> models;
    std::vector<Stage> stages;
};

// [a][b] = 256 (a - b) / (a + b + 1), truncated toward zero.
using PixelDifferenceTable = std::array<std::array<std::int16_t, 256>, 256>;
[[nodiscard]] const PixelDifferenceTable& pixel_difference_table();

} // namespace lbf
