// Writes the seed corpora of the two fuzz targets.
// Usage: zyk_ftk_make_seed_corpus <libs/ftk_engine/fuzz>

#include "synthetic_models.hpp"

#include <cstring>
#include <filesystem>
#include <iostream>

using namespace lbf::testing;

namespace {

Bytes patch(std::uint8_t file, std::uint8_t mode, std::uint32_t value, const Bytes& rest)
{
    Bytes out{file, mode};
    if (mode != 0) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + 4);
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes int32_bytes(std::int32_t v)
{
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: zyk_ftk_make_seed_corpus <fuzz folder>\n";
        return 2;
    }
    const std::string root = argv[1];
    const auto classifiers = root + "/classifier_corpus";
    const auto head_models = root + "/head_model_corpus";
    std::filesystem::create_directories(classifiers);
    std::filesystem::create_directories(head_models);

    // Classifiers: the small one, one stage of each kind without a model,
    // and an invalid forest.
    write_file(classifiers + "/small.model", write_classifier(small_classifier()));
    ClassifierContent stages_only;
    StageContent reset;
    reset.kind = 0;
    reset.reset_indices = {7, 16, 48};
    StageContent unknown;
    unknown.kind = 7;
    stages_only.stages = {reset, unknown, synthetic_forest_stage(2, 5)};
    write_file(classifiers + "/stages_only.model", write_classifier(stages_only));
    ClassifierContent sparse = small_classifier();
    sparse.records[0].sparse_evaluation = 1;
    sparse.records[0].build_landmark_submodel = 0;
    sparse.stages[2].lists[2].resize(86);
    sparse.stages[2].lists[3].resize(86);
    sparse.stages[2].lists[4] = {200, 201};
    sparse.stages[2].lists[5] = {20, 21};
    write_file(classifiers + "/sparse_model.model", write_classifier(sparse));
    ClassifierContent invalid;
    auto shallow = synthetic_forest_stage(1, 9);
    shallow.forest.forests[0][0].depth = 4;
    shallow.forest.forests[0][0].nodes.resize(7);
    shallow.forest.rows = 40;
    invalid.stages = {shallow};
    write_file(classifiers + "/invalid_forest.model", write_classifier(invalid));

    // Head models: the unchanged files, a triangle past the mesh, a cut
    // base, a short blendshape file, a new mean.
    write_file(head_models + "/unchanged", patch(0, 1, 0, {}));
    write_file(head_models + "/triangle_index", patch(1, 1, 400, int32_bytes(3308)));
    write_file(head_models + "/negative_index", patch(1, 1, 1000, int32_bytes(-7)));
    write_file(head_models + "/cut_base", patch(0, 2, 39000, {}));
    write_file(head_models + "/blendshapes_partial", patch(3, 2, 3308 * 12 + 5, {}));
    write_file(head_models + "/short_mean", patch(4, 0, 0, Bytes(64, 0x41)));
    write_file(head_models + "/pairs_nan", patch(2, 1, 8, {0, 0, 0xc0, 0x7f}));
    return 0;
}
