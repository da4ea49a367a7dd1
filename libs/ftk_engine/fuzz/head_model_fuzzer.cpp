// Fuzz target of the head-model reader. The files of a small synthetic head
// model are changed as the input says, then built and evaluated:
//   byte 0: which file (base, triangles, pairs, blendshapes, mean)
//   byte 1: 0 replaces the file with the rest of the input, 1 writes the
//           rest at the offset in bytes 2-5, 2 cuts the file to the size in
//           bytes 2-5 (modulo its size)

#include <zyk/ftk_engine/head_model.hpp>

#include "synthetic_models.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

const std::array<lbf::testing::Bytes, lbf::head_model_file_count>& synthetic_files()
{
    static const auto files = lbf::testing::synthetic_head_model_files(2);
    return files;
}

std::uint32_t read_u32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    constexpr std::array<std::size_t, 5> readable{0, 1, 2, 5, 6};
    auto files = synthetic_files();
    auto& file = files[readable[data[0] % readable.size()]];
    const auto mode = data[1] % 3;
    if (mode == 0) {
        file.assign(data + 2, data + size);
    } else if (size >= 6) {
        const auto value = read_u32(data + 2);
        if (mode == 1 && !file.empty()) {
            const std::size_t offset = value % file.size();
            const std::size_t count = std::min(size - 6, file.size() - offset);
            std::memcpy(file.data() + offset, data + 6, count);
        } else if (mode == 2) {
            file.resize(file.empty() ? 0 : value % file.size());
        }
    }

    std::array<std::span<const std::uint8_t>, lbf::head_model_file_count> spans;
    for (std::size_t i = 0; i < files.size(); ++i) {
        spans[i] = files[i];
    }
    try {
        auto model = lbf::HeadModel::build(480, 640, 55.0F, spans, lbf::testing::synthetic_head_model_names());
        const std::vector<std::int32_t> vertices(lbf::reference_landmark_vertices.begin(),
                                                 lbf::reference_landmark_vertices.end());
        const std::vector<float> p(model->ParameterCount(), 0.5F);
        (void)model->EvaluateLandmarks(p, {1, 0, 0, 0}, 0.1F, 0.2F, 1.0F, vertices, true);
        model->BuildLandmarkSubmodel(vertices);
        (void)model->EvaluateLandmarks(p, {1, 0, 0, 0}, 0.1F, 0.2F, 1.0F, vertices, false);
        (void)model->InitialPose(100, 100, 150, 150, 0.3F);
    } catch (const std::runtime_error&) {
        // Refused files are fine.
    }
    return 0;
}
