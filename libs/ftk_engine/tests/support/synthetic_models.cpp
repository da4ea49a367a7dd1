/*
 * Makes repeatable head models and classifiers for the tests, in memory or on disk. The head
 * model's bytes come from one function, and are either written to a folder or handed straight to
 * HeadModel::build. Classifiers are first composed as plain content structs from seeded numbers,
 * then turned into bytes by write_classifier, where the order of the put calls is the file layout.
 * Seeds, draw order and field order therefore all determine the output.
 */
#include "synthetic_models.hpp"

#include <zyk/utils/face_model_tables.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>

namespace lbf::testing {

namespace {

template<typename T>
void put(Bytes& out, const T& value)
{
    // Appends the value's bytes as they lie in memory, so the field's declared type sets the width
    // in the file and the host sets the byte order. It suits plain scalars; a struct would bring
    // its padding along.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

template<typename T>
void put_list(Bytes& out, const std::vector<T>& values)
{
    // The count is written as 32 bits whatever the element type. An empty list is four zero bytes,
    // and seven 32-bit indices take 4 + 28 = 32 bytes.
    put(out, static_cast<std::int32_t>(values.size()));
    for (const auto& v : values) {
        put(out, v);
    }
}

void put_string(Bytes& out, const std::string& text)
{
    // The length goes first and no terminator follows.
    put(out, static_cast<std::int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void put_node(Bytes& out, const Node& node)
{
    // Fields are placed one by one at fixed offsets in a zeroed 40-byte record. The gaps (bytes
    // 1-3, 6-7, 24-27, 29-31 and 36-39) thus stay zero instead of picking up whatever the struct's
    // padding holds.
    std::array<std::uint8_t, 40> raw{};
    raw[0] = node.kind;
    std::memcpy(raw.data() + 4, &node.carried, 2);
    std::memcpy(raw.data() + 8, &node.x1, 4);
    std::memcpy(raw.data() + 12, &node.y1, 4);
    std::memcpy(raw.data() + 16, &node.x2, 4);
    std::memcpy(raw.data() + 20, &node.y2, 4);
    raw[28] = node.threshold_kind;
    std::memcpy(raw.data() + 32, &node.threshold, 4);
    out.insert(out.end(), raw.begin(), raw.end());
}

// A small linear congruential sequence: the same data on every platform.
struct sequence {
    std::uint32_t state;
    float next(float low, float high)
    {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on.
        state = state * 1664525U + 1013904223U;
        // The top 24 bits fit a float exactly and give a fraction in [0, 1). A state of 2^31 gives
        // 2^23 / 2^24 = 0.5, so next(0, 60) returns 30.
        return low + (high - low) * static_cast<float>(state >> 8) / static_cast<float>(1U << 24);
    }
};

} // namespace

const HeadModelPaths& synthetic_head_model_names()
{
    // The order has to match that of the model record files, because names and contents are paired
    // by index when they are written and when the model is built.
    static const HeadModelPaths names{"head.verts", "head.triangles", "head.pairs", "head.extra1",
                                      "head.extra2", "head.blendshapes", "head.means"};
    return names;
}

std::array<Bytes, head_model_file_count> synthetic_head_model_files(std::size_t blendshape_count)
{
    return tools::model_record_files(tools::builtin_head_model(blendshape_count));
}

const ftk_camera_model& synthetic_camera()
{
    // Created on first use and shared afterwards. The frame size and field of view repeat those in
    // synthetic_head_model; change them together.
    static const auto value = ftk_camera_model_create(synthetic_head_model(), 480, 640, synthetic_fov,
                                                      {reference_landmark_vertices.begin(),
                                                       reference_landmark_vertices.begin() + 68});
    return value;
}

ftk_edge_topology mesh_edge_topology(const HeadMesh& mesh)
{
    return tools::edge_topology(mesh.triangles, mesh.vertex_count());
}

void write_synthetic_head_model(const std::string& folder, std::size_t blendshape_count)
{
    std::filesystem::create_directories(folder);
    const auto files = synthetic_head_model_files(blendshape_count);
    for (std::size_t i = 0; i < files.size(); ++i) {
        write_file(folder + "/" + synthetic_head_model_names()[i], files[i]);
    }
}

Bytes write_classifier(const ClassifierContent& content)
{
    // The magic goes out as bare characters without a length, unlike the file names further down.
    Bytes out(content.magic.begin(), content.magic.end());
    put(out, content.version);
    // The stage count belongs to the header, although the stages themselves come after the
    // records.
    put(out, static_cast<std::int32_t>(content.stages.size()));
    put(out, content.landmark_n);
    put(out, content.latents_n);
    put(out, content.image_width);
    put(out, content.image_height);
    put(out, content.fov_degrees);
    put(out, static_cast<std::int32_t>(content.records.size()));
    for (const auto& record : content.records) {
        put(out, record.build_landmark_submodel);
        put(out, record.sparse_evaluation);
        for (const auto& name : record.file_names) {
            put_string(out, name);
        }
        put_list(out, record.vertex_indices);
    }
    for (const auto& stage : content.stages) {
        put(out, stage.kind);
        switch (stage.kind) {
        case 0: put_list(out, stage.reset_indices); break;
        case 1: {
            const auto& f = stage.forest;
            put(out, static_cast<std::int32_t>(f.forests.size()));
            std::int32_t leaves = 0;
            for (const auto& trees : f.forests) {
                put(out, static_cast<std::int32_t>(trees.size()));
                for (const auto& tree : trees) {
                    put(out, tree.depth);
                    for (const auto& node : tree.nodes) {
                        put_node(out, node);
                    }
                    // A tree of depth d has 2^(d-1) leaves, so depth 5 counts 16. Depths outside 1
                    // to 30 count none, which keeps the shift defined when a test writes a bad
                    // depth.
                    leaves += tree.depth >= 1 && tree.depth < 31 ? 1 << (tree.depth - 1) : 0;
                }
            }
            put(out, static_cast<std::int32_t>(f.scales.size()));
            for (const auto scale : f.scales) {
                put(out, scale);
            }
            // A negative rows value means one row per leaf. A value of zero or more is written as
            // given, even if it disagrees with the trees.
            const std::int32_t rows = f.rows >= 0 ? f.rows : leaves;
            put(out, rows);
            for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * f.scales.size(); ++i) {
                // The number of weights written follows rows times scales: missing ones become 0
                // and surplus ones are dropped, so the fields after them keep their place.
                put(out, i < f.weights.size() ? f.weights[i] : std::int8_t{0});
            }
            put(out, f.target);
            put_list(out, f.modes);
            put_list(out, f.sources);
            put_list(out, f.targets);
            break;
        }
        case 2:
            put(out, stage.model_index);
            for (const auto& list : stage.lists) {
                put_list(out, list);
            }
            break;
        // An unknown kind is written without a body.
        default: break;
        }
    }
    return out;
}

TreeContent synthetic_tree(std::uint32_t seed, float radius)
{
    sequence random{seed};
    TreeContent tree;
    // A tree of depth 5 stores 2^5 / 2 - 1 = 15 split nodes, which is the default depth of
    // TreeContent.
    for (int i = 0; i < 15; ++i) {
        Node node;
        node.kind = 1;
        // With the factor 0.7 a point at the corner of the square lies about 0.99 * radius from
        // the centre, so the random points stay inside the radius. The draws must keep their
        // order, or the same seed gives another tree.
        node.x1 = random.next(-radius, radius) * 0.7F;
        node.y1 = random.next(-radius, radius) * 0.7F;
        node.x2 = random.next(-radius, radius) * 0.7F;
        node.y2 = random.next(-radius, radius) * 0.7F;
        node.threshold = static_cast<std::int32_t>(random.next(0, 60));
        tree.nodes.push_back(node);
    }
    // One node reaches the full radius, so every tree sets the block's reach.
    tree.nodes[0].x1 = radius;
    tree.nodes[0].y1 = 0;
    return tree;
}

StageContent synthetic_forest_stage(std::size_t forest_count, std::uint32_t seed)
{
    StageContent stage;
    stage.kind = 1;
    auto& f = stage.forest;
    sequence random{seed};
    for (std::size_t k = 0; k < forest_count; ++k) {
        // Tree seeds run on without overlap inside a stage: four forests from seed 11 use 11 to
        // 18.
        f.forests.push_back({synthetic_tree(seed + 2 * static_cast<std::uint32_t>(k)),
                             synthetic_tree(seed + 2 * static_cast<std::uint32_t>(k) + 1)});
    }
    constexpr std::size_t outputs = 6;
    f.scales.assign(outputs, 0.0001F);
    // Two trees with 16 leaves each per forest. Four forests give 128 rows and, with 6 outputs,
    // 768 weights. This must agree with the leaf count that write_classifier derives, since rows
    // is left at -1.
    const std::size_t rows = forest_count * 2 * 16;
    for (std::size_t i = 0; i < rows * outputs; ++i) {
        f.weights.push_back(static_cast<std::int8_t>(random.next(-20, 20)));
    }
    f.target = 0;
    f.modes.assign(outputs, 0);
    for (std::int16_t j = 0; j < static_cast<std::int16_t>(outputs); ++j) {
        f.sources.push_back(j);
        // Outputs 0 to 5 go to entries 7 to 12.
        f.targets.push_back(static_cast<std::int16_t>(7 + j));
    }
    return stage;
}

ModelRecord synthetic_model_record()
{
    ModelRecord record;
    record.build_landmark_submodel = 1;
    record.sparse_evaluation = 0;
    record.file_names = synthetic_head_model_names();
    record.vertex_indices.assign(reference_landmark_vertices.begin(), reference_landmark_vertices.end());
    return record;
}

StageContent synthetic_model_stage(std::int32_t model_index, std::size_t model_parameters)
{
    StageContent stage;
    stage.kind = 2;
    stage.model_index = model_index;
    for (std::size_t i = 0; i < model_parameters; ++i) {
        // By default pairs 16 to 45 with 0 to 29.
        stage.lists[0].push_back(static_cast<std::int16_t>(16 + i));
        stage.lists[1].push_back(static_cast<std::int16_t>(i));
    }
    // Both coordinates of the 86 landmarks map to themselves, indices 0 to 171. Lists 4 and 5 stay
    // empty and are written as zero counts.
    for (std::int16_t i = 0; i < 2 * 86; ++i) {
        stage.lists[2].push_back(i);
        stage.lists[3].push_back(i);
    }
    return stage;
}

ClassifierContent small_classifier()
{
    ClassifierContent content;
    content.records.push_back(synthetic_model_record());
    StageContent reset;
    reset.kind = 0;
    // Clears 7 to 13 before the forest stage adds to 7 to 12, so the stage order matters.
    reset.reset_indices = {7, 8, 9, 10, 11, 12, 13};
    content.stages.push_back(reset);
    content.stages.push_back(synthetic_forest_stage(4, 11));
    // Model index 0 refers to the single record added above.
    content.stages.push_back(synthetic_model_stage(0));
    return content;
}

} // namespace lbf::testing

namespace lbf::testing {

SyntheticClassifierFiles write_small_classifier(const std::string& folder)
{
    SyntheticClassifierFiles files{folder + "/small.model", folder + "/model"};
    // Creating the model folder also creates its parent, so this goes before the classifier is
    // written there.
    write_synthetic_head_model(files.model_folder);
    write_file(files.classifier, write_classifier(small_classifier()));
    return files;
}

} // namespace lbf::testing

namespace lbf::testing {

std::unique_ptr<HeadModel> synthetic_head_model(std::size_t blendshape_count)
{
    const auto files = synthetic_head_model_files(blendshape_count);
    std::array<std::span<const std::uint8_t>, head_model_file_count> spans;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The spans only borrow from files, which therefore has to live until build returns.
        spans[i] = files[i];
    }
    return HeadModel::build(480, 640, 55.0F, spans, synthetic_head_model_names());
}

} // namespace lbf::testing
