#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zyk::tflite::testing {
namespace {

const std::string models = std::string(ZYK_DEPS_DIR) + "/models/";
const std::string images = std::string(ZYK_DEPS_DIR) + "/images/";

TEST(public_models, dump)
{
    for (const char* name : {"face_detection_short_range", "selfie_segmentation", "face_landmark"}) {
        const auto bytes = read_file(models + name + ".tflite");
        loaded_model ref(bytes, path::reference);
        loaded_model xnn(bytes, path::xnnpack);
        ASSERT_TRUE(ref.ok()) << ref.errors().joined();
        ASSERT_TRUE(xnn.ok()) << xnn.errors().joined();
        std::printf("%s: %zu nodes, %zu delegated in %zu partitions\n", name, xnn.interpreter()->impl->node_count(),
                    xnn.interpreter()->impl->delegated_node_count(), xnn.interpreter()->impl->plan().partitions.size());
        const auto* in = TfLiteInterpreterGetInputTensor(ref.interpreter(), 0);
        std::vector<float> input(TfLiteTensorByteSize(in) / 4);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1, 1);
        for (auto& v : input) v = dist(rng);
        const auto a = ref.run({input});
        const auto b = xnn.run({input});
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t o = 0; o < a.size(); ++o) {
            double max_abs = 0, max_ref = 0, max_rel = 0;
            for (std::size_t i = 0; i < a[o].size(); ++i) {
                const double d = std::abs(a[o][i] - b[o][i]);
                max_abs = std::max(max_abs, d);
                max_ref = std::max(max_ref, (double)std::abs(a[o][i]));
                max_rel = std::max(max_rel, d / std::max(1e-3, (double)std::abs(a[o][i])));
            }
            std::printf("  out %zu: max abs diff %g, max |ref| %g, max rel %g\n", o, max_abs, max_ref, max_rel);
        }
    }
}

} // namespace
} // namespace zyk::tflite::testing
namespace zyk::tflite::testing {
namespace {
TEST(public_models, scores)
{
    const auto bytes = read_file(models + "face_detection_short_range.tflite");
    for (auto p : {path::reference, path::xnnpack}) {
        loaded_model m(bytes, p);
        for (const char* img : {"astronaut", "coffee", "brick", "camera", "chelsea"}) {
            const auto out = m.run({load_picture(images + img + ".png", 128, true)});
            const float best = *std::max_element(out[1].begin(), out[1].end());
            std::printf("%s %s: %f\n", path_name(p), img, 1.0 / (1.0 + std::exp(-best)));
        }
    }
}
}
}
