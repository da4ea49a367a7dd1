/*
 * Reads a binary classifier into head models and a list of stages, and evaluates a head model on a
 * shape's parameters. load_bytes works through the input from front to back: header, model
 * records, then stages, because model stages point at the models built before them. Index lists
 * are checked while reading against the sizes in the header, so that the code applying the stages
 * can walk them. A forest block whose trees do not suit the packed form is still kept, but marked
 * as not valid.
 */
#include <zyk/ftk_engine/classifier.hpp>

#include <zyk/ftk_engine/internal/byte_reader.hpp>
#include <zyk/ftk_engine/model_files.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace lbf {

namespace {

using internal::ByteReader;

// Size of a node in the file, which read_node takes apart by fixed offsets. ReadTrees also uses it
// to tell whether the nodes of a tree can still follow.
constexpr std::size_t node_record_size = 40;
// Parameters 0 to 15 carry the pose that every stage relies on.
constexpr std::int32_t least_latents = 16;
// Bounds the shift that counts the leaves: depth 24 means 2 to the power of 23, or 8388608 leaves.
constexpr std::int32_t deepest_tree = 24;
// In bytes, 256 MiB, measured after the rows have been padded to their stride.
constexpr std::size_t largest_weight_table = std::size_t{256} << 20;

// Checks the first `used` indices (all by default) against 0..limit-1.
template<typename T>
void check_indices(const ByteReader& file, std::size_t at, const std::vector<T>& indices, std::size_t limit,
                   const char* what, std::size_t used = std::numeric_limits<std::size_t>::max())
{
    // Negative values are tested before the cast to an unsigned type. With a limit of 0 any index
    // checked fails.
    for (std::size_t i = 0; i < std::min(used, indices.size()); ++i) {
        const auto index = indices[i];
        if (index < 0 || static_cast<std::size_t>(index) >= limit) {
            file.fail(at, ZYK_TEXT(what << " " << index << " lies outside 0.." << static_cast<long long>(limit) - 1));
        }
    }
}

// Source and target lists are walked together over the target list.
template<typename T, typename U>
void check_pairing(const ByteReader& file, std::size_t at, const std::vector<T>& sources,
                   const std::vector<U>& targets, const char* what)
{
    // Surplus sources are allowed. Callers therefore check only as many sources as there are
    // targets, or modes in a forest.
    if (sources.size() < targets.size()) {
        file.fail(at, ZYK_TEXT(what << ": " << sources.size() << " sources for " << targets.size() << " targets"));
    }
}

// Copies the fields with memcpy because the raw bytes carry no alignment for them; values are
// taken in the byte order of the machine. Bytes 1 to 3, 6 and 7, 24 to 27, 29 to 31 and 36 to 39
// of a record are passed over.
Node read_node(ByteReader& file)
{
    std::array<std::uint8_t, node_record_size> raw{};
    file.read_bytes(raw.data(), raw.size());
    Node node;
    node.kind = raw[0];
    std::memcpy(&node.carried, raw.data() + 4, 2);
    std::memcpy(&node.x1, raw.data() + 8, 4);
    std::memcpy(&node.y1, raw.data() + 12, 4);
    std::memcpy(&node.x2, raw.data() + 16, 4);
    std::memcpy(&node.y2, raw.data() + 20, 4);
    node.threshold_kind = raw[28];
    std::memcpy(&node.threshold, raw.data() + 32, 4);
    return node;
}

// Converting a float outside the range of int8 is undefined, hence the clamp, which turns 130 into
// 127, and the 0 for infinity and NaN. Blocks with such offsets are marked not valid in ReadTrees,
// so the altered value only has to be well defined.
std::int8_t packed_offset(float rounded)
{
    return std::isfinite(rounded) ? static_cast<std::int8_t>(std::clamp(rounded, -128.0F, 127.0F)) : 0;
}

} // namespace

void read_model_record(ModelRecord& record, ByteReader& file)
{
    record.build_landmark_submodel = file.read<std::uint8_t>();
    record.sparse_evaluation = file.read<std::uint8_t>();
    for (auto& name : record.file_names) {
        name = file.read_string("file name length");
    }
    // Taken before the list is read, so that a bad vertex index is reported with the position
    // where the list starts.
    const auto at = file.offset();
    record.vertex_indices = file.read_list<std::int32_t>("landmark vertex count");
    check_indices(file, at, record.vertex_indices, head_vertex_count, "landmark vertex");
}

void ForestStage::ReadTrees(ByteReader& file, const ShapeSizes& sizes)
{
    const auto forests_at = file.offset();
    const auto forest_count = file.read_count(4, "landmark forest count");
    // Forest k belongs to landmark k, so there can be fewer forests than landmarks but not more.
    if (forest_count > sizes.landmark_n) {
        file.fail(forests_at, ZYK_TEXT("forest block has " << forest_count << " landmark forests for "
                                                           << sizes.landmark_n << " landmarks"));
    }
    forests.clear();
    forests.resize(forest_count);
    // Summed over all trees of all forests; Read sizes the weight table by it, with one row per
    // leaf.
    leaf_count = 0;
    for (auto& forest : forests) {
        forest.trees.resize(file.read_count(4, "tree count"));
        for (auto& tree : forest.trees) {
            const auto at = file.offset();
            tree.depth = file.read<std::int32_t>();
            if (tree.depth < 1 || tree.depth > deepest_tree) {
                file.fail(at, ZYK_TEXT("tree depth " << tree.depth << " lies outside 1.." << deepest_tree));
            }
            // The last level of a tree holds leaves and only the levels above are stored: depth 5
            // gives 16 leaves and 15 nodes, depth 1 a single leaf and no node.
            const std::size_t leaves = std::size_t{1} << (tree.depth - 1);
            const std::size_t stored = leaves - 1;
            // Tested before the nodes are allocated, so a damaged depth cannot claim memory for
            // nodes that the file does not hold. Dividing the remaining bytes keeps the comparison
            // free of overflow.
            if (stored > file.remaining() / node_record_size) {
                file.fail(at, ZYK_TEXT("tree of depth " << tree.depth << " needs " << stored
                                                        << " nodes, which do not fit the " << file.remaining()
                                                        << " bytes that follow"));
            }
            // Nodes 1..15 are always there for the packing; those a shallow
            // tree lacks have no kind and make the block invalid.
            tree.nodes.assign(std::max<std::size_t>(2 * leaves, packed_nodes_per_tree + 1), Node{});
            // Numbering starts at 1, so slot 0 stays empty; the upper half of the array is not
            // filled from the file either.
            for (std::size_t i = 1; i <= stored; ++i) {
                tree.nodes[i] = read_node(file);
            }
            leaf_count += leaves;
        }
    }

    // Finishing pass: round the offsets, pack the nodes, check the block.
    std::size_t nodes_of_other_kinds = 0;
    // Faults in this pass are counted rather than reported through the reader, so the block is
    // read to its end and the classifier still loads.
    std::size_t other_threshold_kinds = 0;
    std::size_t thresholds_out_of_range = 0;
    std::size_t trees_of_other_sizes = 0;
    std::size_t bad_offsets = 0;
    float longest = 0.0F;
    for (std::size_t k = 0; k < forests.size(); ++k) {
        auto& forest = forests[k];
        forest.landmark_index = static_cast<std::int32_t>(k);
        forest.max_radius = 0.0F;
        forest.packed.assign(forest.trees.size() * packed_nodes_per_tree, PackedNode{});
        for (std::size_t t = 0; t < forest.trees.size(); ++t) {
            auto& tree = forest.trees[t];
            if (tree.depth != valid_tree_depth) {
                ++trees_of_other_sizes;
            }
            // Only the first packed_nodes_per_tree nodes are looked at. Deeper trees have more,
            // but their depth has already been counted against the block.
            for (std::size_t i = 1; i <= packed_nodes_per_tree; ++i) {
                auto& node = tree.nodes[i];
                if (node.threshold_kind != 0) {
                    ++other_threshold_kinds;
                }
                if (node.threshold < 0 || node.threshold > 255) {
                    ++thresholds_out_of_range;
                }
                // The packed node keeps its default value here and the offsets stay unrounded. The
                // threshold checks above have already run, so they cover nodes of every kind.
                if (node.kind != 1) {
                    ++nodes_of_other_kinds;
                    continue;
                }
                // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. Rounding in place
                // keeps the full node in step with the packed one and makes the radii below those
                // of the rounded offsets.
                node.x1 = std::round(node.x1);
                node.y1 = std::round(node.y1);
                node.x2 = std::round(node.x2);
                node.y2 = std::round(node.y2);
                const float r1 = std::sqrt(node.x1 * node.x1 + node.y1 * node.y1);
                const float r2 = std::sqrt(node.x2 * node.x2 + node.y2 * node.y2);
                // Kept out of the maximum, since an infinite radius would spread to it and a NaN
                // does not compare; the counter marks the block instead.
                if (!std::isfinite(r1) || !std::isfinite(r2)) {
                    ++bad_offsets;
                } else {
                    forest.max_radius = std::max({forest.max_radius, r1, r2});
                }
                // Packed nodes lie tree after tree without the empty slot 0: with 15 nodes per
                // tree, node 1 of tree 2 is at 2 * 15 + 1 - 1 = 30.
                auto& packed = forest.packed[t * packed_nodes_per_tree + i - 1];
                packed.x1 = packed_offset(node.x1);
                packed.y1 = packed_offset(node.y1);
                packed.x2 = packed_offset(node.x2);
                packed.y2 = packed_offset(node.y2);
                // A threshold outside 0..255 loses its upper bits here, 300 becoming 44, but it
                // has already been counted against the block.
                packed.threshold = static_cast<std::uint8_t>(node.threshold & 0xFF);
            }
        }
        longest = std::max(longest, forest.max_radius);
    }
    // The upper limit guarantees that packing loses nothing: no coordinate is larger than its
    // radius, so below 127 each one fits an int8 unclamped. A block without forests is not valid
    // either, and one with no offset longer than 40 fails as well.
    valid = !forests.empty() && nodes_of_other_kinds == 0 && other_threshold_kinds == 0 &&
            thresholds_out_of_range == 0 && trees_of_other_sizes == 0 && bad_offsets == 0 && longest > 40.0F &&
            longest < 127.0F;
    if (!valid) {
        std::cout << "  Forest INVALID" << std::endl;
    }
}

void ForestStage::Read(ByteReader& file, const ShapeSizes& sizes)
{
    ReadTrees(file, sizes);

    const auto outputs = file.read_count(4, "regression output count");
    // Rounds up to a multiple of 16: 20 outputs take 32 bytes per row, 16 take 16 and 0 take none.
    // The padding stays 0 from the assignment below.
    row_stride = (outputs + 15) / 16 * 16;
    scales.resize(outputs);
    file.read_bytes(scales.data(), outputs * sizeof(float));

    const auto rows_at = file.offset();
    const auto rows = file.read_count(outputs, "weight row count");
    // Rows past the leaves are kept but no leaf reaches them.
    const auto kept_rows = std::max(rows, leaf_count);
    // Dividing the limit avoids overflow in the product of rows and stride, and the first
    // condition keeps a stride of 0 out of the division.
    if (row_stride > 0 && kept_rows > largest_weight_table / row_stride) {
        file.fail(rows_at, ZYK_TEXT("weight table of " << kept_rows << " rows of " << outputs
                                                       << " outputs is too large"));
    }
    // When the file has fewer rows than there are leaves, the missing ones remain zero rows, so
    // each leaf still has a row to read.
    weights.assign(kept_rows * row_stride, 0);
    // Without outputs the rows hold no bytes, however many there are.
    for (std::size_t r = 0; outputs > 0 && r < rows; ++r) {
        // Rows follow each other without padding in the file and are spread out to the stride in
        // memory.
        file.read_bytes(weights.data() + r * row_stride, outputs);
    }

    // Decides what the target indices mean: 0 addresses the shape's parameters, any other value
    // its landmark values, two for each landmark.
    target = file.read<std::int32_t>();
    const auto lists_at = file.offset();
    modes = file.read_list<std::int32_t>("mode count");
    source_indices = file.read_list<std::int16_t>("source index count");
    target_indices = file.read_list<std::int16_t>("target index count");
    // The mode list sets how many entries count. Both index lists must be at least as long, and
    // entries beyond that length are not checked.
    check_pairing(file, lists_at, source_indices, modes, "forest regression sources");
    check_pairing(file, lists_at, target_indices, modes, "forest regression targets");
    check_indices(file, lists_at, source_indices, outputs, "regression source", modes.size());
    check_indices(file, lists_at, target_indices, target == 0 ? sizes.latents_n : 2 * sizes.landmark_n,
                  target == 0 ? "regression target parameter" : "regression target landmark value", modes.size());
}

// Folds the increments in parameters 7 to 13 into the pose in p, then evaluates the landmarks for
// that pose. The rotation is split into psi, the turn in the image plane, and a tilt from the
// other two angles. The increments stay in p, so a second call with the same p applies them again
// unless they are reset in between.
std::vector<float> ModelEntry::Evaluate(std::vector<float>& p, std::span<const float> model_params) const
{
    if (p.size() < static_cast<std::size_t>(least_latents)) {
        ZYK_THROW(std::invalid_argument, "A shape needs at least " << least_latents << " parameters, not " << p.size());
    }
    const Quaternion q{p[0], p[1], p[2], p[3]};
    const float psi = quaternion_angle_z(q);
    const float phi = quaternion_angle_x(q);
    const float theta = quaternion_angle_y(q);
    const auto tilt = quaternion_multiply(quaternion_multiply(quaternion_z(0.0), quaternion_y(theta)), quaternion_x(phi));
    // The increment is added to the tilt before psi is put back, so it is relative to a face
    // without in-plane turn.
    const auto r = make_quaternion(tilt[0] + p[7], tilt[1] + p[8], tilt[2] + p[9], tilt[3] + p[10]);
    const auto rotated = quaternion_multiply(quaternion_z(psi), r);
    const float c = std::cos(psi);
    const float s = std::sin(psi);
    // The shift is turned along with the face: at a psi of 90 degrees, p[11] = 1 and p[12] = 0
    // move the face by 1 in p[5] and not at all in p[4].
    p[4] += c * p[11] - s * p[12];
    p[5] += c * p[12] + s * p[11];
    // The scale increment is relative: 0.1 takes a scale of 2 to 2.2.
    p[6] *= 1 + p[13];
    p[14] = c;
    p[15] = s;
    // Adding the increment leaves the quaternion without unit length, so it is normalized before
    // it is stored and handed to the model.
    const auto unit = normalized(rotated);
    std::copy(unit.begin(), unit.end(), p.begin());
    return model->EvaluateLandmarks(model_params, unit, p[4], p[5], p[6], vertex_indices, sparse_evaluation);
}

void LbfClassifier::load(const std::string& path, const std::string& model_folder)
{
    const auto bytes = read_file_bytes(path);
    load_bytes(bytes, path, model_folder);
}

// Fills the object as it reads, so a throw can leave it partly filled. LbfCascador::LoadClassifier
// loads into a new object and shares it only once this has returned.
void LbfClassifier::load_bytes(std::span<const std::uint8_t> bytes, const std::string& path,
                               const std::string& model_folder)
{
    ByteReader file(bytes, "Classifier file " + path);
    std::array<char, 4> magic{};
    // Tested ahead of the read so that input too short for the mark gets the same format error as
    // a wrong mark.
    if (bytes.size() < magic.size()) {
        ZYK_THROW(std::runtime_error, "Wrong classifier format");
    }
    file.read_bytes(magic.data(), magic.size());
    if (std::memcmp(magic.data(), "META", 4) != 0) {
        ZYK_THROW(std::runtime_error, "Wrong classifier format");
    }
    if (file.remaining() < 4 || file.read<std::int32_t>() != classifier_version) {
        ZYK_THROW(std::runtime_error, "Unsupported classifier version");
    }
    const auto stage_count = file.read_count(4, "stage count");
    const auto header_at = file.offset();
    landmark_n = file.read<std::int32_t>();
    latents_n = file.read<std::int32_t>();
    image_width = file.read<std::int32_t>();
    image_height = file.read<std::int32_t>();
    fov_degrees = file.read<std::int32_t>();
    if (landmark_n < 0 || landmark_n > (1 << 20)) {
        file.fail(header_at, ZYK_TEXT("landmark count " << landmark_n << " lies outside 0.." << (1 << 20)));
    }
    // Evaluate writes up to parameter 15, which is why fewer than 16 latents are refused here.
    if (latents_n < least_latents || latents_n > (1 << 20)) {
        file.fail(header_at, ZYK_TEXT("latent count " << latents_n << " lies outside " << least_latents << ".."
                                                      << (1 << 20)));
    }
    if (image_width <= 0 || image_height <= 0) {
        file.fail(header_at, ZYK_TEXT("image plane " << image_width << " x " << image_height << " has no area"));
    }
    // The conversion to unsigned sizes is sound only after the range checks above, which rule out
    // negative counts.
    const ShapeSizes sizes{static_cast<std::size_t>(landmark_n), static_cast<std::size_t>(latents_n)};

    const auto record_count = file.read_count(34, "model record count");
    models.clear();
    for (std::size_t i = 0; i < record_count; ++i) {
        auto entry = std::make_unique<ModelEntry>();
        read_model_record(entry->record, file);
        HeadModelPaths paths;
        for (std::size_t f = 0; f < paths.size(); ++f) {
            paths[f] = ftk_join_model_path(model_folder, entry->record.file_names[f]);
        }
        entry->model = ftk_build_head_model(image_width, image_height, static_cast<float>(fov_degrees), paths);
        entry->vertex_indices = entry->record.vertex_indices;
        entry->sparse_evaluation = entry->record.sparse_evaluation != 0;
        if (entry->record.build_landmark_submodel != 0) {
            entry->model->BuildLandmarkSubmodel(entry->vertex_indices);
        }
        // Each entry has its own allocation, so the plain pointers that stages take to it stay
        // good when the list grows or moves.
        models.push_back(std::move(entry));
    }

    stages.clear();
    stages.resize(stage_count);
    for (auto& stage : stages) {
        stage.kind = file.read<std::int32_t>();
        const auto at = file.offset();
        switch (stage.kind) {
        case static_cast<std::int32_t>(StageKind::reset):
            stage.reset_indices = file.read_list<std::int32_t>("reset index count");
            check_indices(file, at, stage.reset_indices, sizes.latents_n, "reset parameter");
            break;
        case static_cast<std::int32_t>(StageKind::forest): {
            auto forest = std::make_shared<ForestStage>();
            forest->Read(file, sizes);
            stage.forest = std::move(forest);
            break;
        }
        case static_cast<std::int32_t>(StageKind::model): {
            stage.model_index = file.read<std::int32_t>();
            // Checked before the lookup; the model list is already complete at this point.
            if (stage.model_index < 0 || static_cast<std::size_t>(stage.model_index) >= models.size()) {
                file.fail(at, ZYK_TEXT("model stage names model " << stage.model_index << " of " << models.size()));
            }
            stage.model = models[static_cast<std::size_t>(stage.model_index)].get();
            const auto lists_at = file.offset();
            stage.input_source = file.read_list<std::int16_t>("input source count");
            stage.input_target = file.read_list<std::int16_t>("input target count");
            stage.landmark_source = file.read_list<std::int16_t>("landmark source count");
            stage.landmark_target = file.read_list<std::int16_t>("landmark target count");
            stage.param_source = file.read_list<std::int16_t>("parameter source count");
            stage.param_target = file.read_list<std::int16_t>("parameter target count");
            // Lengths come first, because the index checks below cover only as many sources as
            // there are targets. ApplyModelStage takes both from the same position and casts them
            // to unsigned, so a negative index must not get through.
            check_pairing(file, lists_at, stage.input_source, stage.input_target, "model inputs");
            check_pairing(file, lists_at, stage.landmark_source, stage.landmark_target, "model landmarks");
            check_pairing(file, lists_at, stage.param_source, stage.param_target, "model parameters");
            const auto outputs = stage.model->output_size();
            check_indices(file, lists_at, stage.input_source, sizes.latents_n, "input source parameter",
                          stage.input_target.size());
            check_indices(file, lists_at, stage.input_target, stage.model->model->ParameterCount(),
                          "input target model parameter");
            check_indices(file, lists_at, stage.landmark_source, outputs, "landmark source output",
                          stage.landmark_target.size());
            check_indices(file, lists_at, stage.landmark_target, 2 * sizes.landmark_n, "landmark target value");
            check_indices(file, lists_at, stage.param_source, outputs, "parameter source output",
                          stage.param_target.size());
            check_indices(file, lists_at, stage.param_target, sizes.latents_n, "parameter target");
            break;
        }
        // A stage of another kind keeps its number but has no content, and the next stage is read
        // directly after it.
        default:
            break;
        }
    }
    (void)pixel_difference_table();
}

// Built on first use and shared from then on; load_bytes asks for it at its end, so that the cost
// falls into loading.
const PixelDifferenceTable& pixel_difference_table()
{
    static const PixelDifferenceTable table = [] {
        PixelDifferenceTable t{};
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                // The difference of two pixels relative to their brightness, cut towards zero: 100
                // and 50 give 12800 / 151 = 84. The added 1 prevents a division by zero for two
                // black pixels and keeps the results within -255..255.
                t[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
                    static_cast<std::int16_t>(256 * (a - b) / (a + b + 1));
            }
        }
        return t;
    }();
    return table;
}

} // namespace lbf
