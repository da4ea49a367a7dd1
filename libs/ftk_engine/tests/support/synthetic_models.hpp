#pragma once

// Deterministic synthetic data of the tracking engine: the head model made
// from the built-in face mesh (tools/head_model_writer) under a model
// record's names, and writers of small classifier files.

#include <zyk/ftk_engine/classifier.hpp>
#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/fitting.hpp>
#include <zyk/ftk_engine/tools/head_model_writer.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lbf::testing {

using tools::Bytes;
using tools::write_file;

// The names the synthetic head model's files are written under.
[[nodiscard]] const HeadModelPaths& synthetic_head_model_names();

// The model record files of the built-in head model (tools::builtin_head_model).
[[nodiscard]] std::array<Bytes, head_model_file_count> synthetic_head_model_files(std::size_t blendshape_count = 30);

// The field of view (degrees) and frame side the synthetic head model is
// made for.
inline constexpr float synthetic_fov = 55.0F;
inline constexpr float synthetic_frame_size = 640.0F;

// The head model built from those files for a 480 x 640 frame, fov 55.
[[nodiscard]] std::unique_ptr<HeadModel> synthetic_head_model(std::size_t blendshape_count = 30);

// The camera model of the synthetic head model in a 480 x 640 frame at
// synthetic_fov, with the first 68 reference landmark vertices.
[[nodiscard]] const ftk_camera_model& synthetic_camera();

// The edge topology of the mesh's triangles (tools::edge_topology).
[[nodiscard]] ftk_edge_topology mesh_edge_topology(const HeadMesh& mesh);

// Writes the model record files into `folder` (created when missing).
void write_synthetic_head_model(const std::string& folder, std::size_t blendshape_count = 30);

// What a classifier file holds, field by field.
struct TreeContent {
    std::int32_t depth = 5;
    std::vector<Node> nodes; // the stored split nodes, 2^depth / 2 - 1 of them
};

struct ForestContent {
    std::vector<std::vector<TreeContent>> forests; // per landmark forest
    std::vector<float> scales;
    std::int32_t rows = -1; // -1: one row per leaf
    std::vector<std::int8_t> weights; // rows x outputs
    std::int32_t target = 0;
    std::vector<std::int32_t> modes;
    std::vector<std::int16_t> sources;
    std::vector<std::int16_t> targets;
};

struct StageContent {
    std::int32_t kind = 0;
    std::vector<std::int32_t> reset_indices;
    ForestContent forest;
    std::int32_t model_index = 0;
    std::array<std::vector<std::int16_t>, 6> lists; // input, landmark, parameter source/target pairs
};

struct ClassifierContent {
    std::string magic = "META";
    std::int32_t version = classifier_version;
    std::int32_t landmark_n = 86;
    std::int32_t latents_n = 49;
    std::int32_t image_width = 480;
    std::int32_t image_height = 640;
    std::int32_t fov_degrees = 55;
    std::vector<ModelRecord> records;
    std::vector<StageContent> stages;
};

[[nodiscard]] Bytes write_classifier(const ClassifierContent& content);

// A valid depth-5 tree whose nodes compare points up to `radius` apart.
[[nodiscard]] TreeContent synthetic_tree(std::uint32_t seed, float radius = 60.0F);

// A forest stage over `forest_count` landmarks, two trees each, whose
// regression adds to the increments 7-12.
[[nodiscard]] StageContent synthetic_forest_stage(std::size_t forest_count, std::uint32_t seed);

// The record of the synthetic head model: 86 reference landmarks, with the
// landmark sub-model, dense evaluation.
[[nodiscard]] ModelRecord synthetic_model_record();

// A model stage copying all 86 landmarks and the model parameters from
// shape parameter 16 on.
[[nodiscard]] StageContent synthetic_model_stage(std::int32_t model_index, std::size_t model_parameters = 30);

// reset of the increments, a forest stage, a model stage.
[[nodiscard]] ClassifierContent small_classifier();

} // namespace lbf::testing

namespace lbf::testing {

struct SyntheticClassifierFiles {
    std::string classifier;
    std::string model_folder;
};

// Writes the synthetic head model and the small classifier below `folder`.
SyntheticClassifierFiles write_small_classifier(const std::string& folder);

} // namespace lbf::testing
