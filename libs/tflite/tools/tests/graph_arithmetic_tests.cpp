// The arithmetic building blocks over their ranges, on both runtime paths.

#include "runner.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace zyk::tflite::tools {
namespace {

using testing::loaded_model;
using testing::path;

// `build` appends the block to a model, reading the given tensor, and returns the tensor that
// holds its result; `expected` computes the same function in double precision.
struct block_case {
    const char* name;
    std::function<int(model_builder&, int)> build;
    std::function<double(double)> expected;
    float lo;  // inputs sampled over [lo, hi], both ends included
    float hi;
    double tolerance; // relative to max(1, |expected|)
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const block_case& c)
{
    return out << c.name;
}

// Both clamp cases sample beyond their bounds on either side, so the low, middle and high parts
// all get values. relu has tolerance 0 because it only picks x or 0, with nothing to round.
std::vector<block_case> cases()
{
    return {
        {"natural_log", [](model_builder& b, int x) { return natural_log(b, x); },
         [](double x) { return std::log(x); }, iterative_min, iterative_max, 1e-6},
        {"square_root", [](model_builder& b, int x) { return square_root(b, x); },
         [](double x) { return std::sqrt(x); }, iterative_min, iterative_max, 1e-6},
        {"clamp_to_ratio_range", [](model_builder& b, int x) { return clamp(b, x, 1.0F / 16, 16.0F); },
         [](double x) { return std::clamp(x, 1.0 / 16, 16.0); }, -40.0F, 40.0F, 1e-6},
        {"arctangent", [](model_builder& b, int x) { return arctangent(b, x); },
         [](double x) { return std::atan(x); }, -1.0F, 1.0F, 2e-7},
        {"clamp_around_zero", [](model_builder& b, int x) { return clamp(b, x, -1.5F, 2.5F); },
         [](double x) { return std::clamp(x, -1.5, 2.5); }, -10.0F, 10.0F, 1e-6},
        {"relu", [](model_builder& b, int x) { return relu(b, x); }, [](double x) { return std::max(x, 0.0); },
         -10.0F, 10.0F, 0.0},
    };
}

class arithmetic_blocks : public ::testing::TestWithParam<std::tuple<block_case, path>> {};

// All samples go through the block as one tensor of 4001 values, so each case needs a single run
// per path.
TEST_P(arithmetic_blocks, match_the_standard_functions_over_their_range)
{
    const auto& [c, p] = GetParam();
    constexpr int count = 4001;
    model_builder b;
    const int x = b.tensor({count});
    b.inputs({x});
    b.outputs({c.build(b, x)});
    loaded_model model(b.finish(), p);
    ASSERT_TRUE(model.ok()) << model.errors().joined();

    // Evenly spaced, and powers of two (the ends of the iterative range).
    std::vector<float> inputs(count);
    // 4001 samples make 4000 steps, so a range of [-10, 10] advances by 0.005 and sample 2000
    // falls exactly on 0, where relu bends.
    for (int i = 0; i < count; ++i) {
        inputs[static_cast<std::size_t>(i)] = c.lo + (c.hi - c.lo) * static_cast<float>(i) / (count - 1);
    }
    // The first and last samples are the ends themselves; their neighbours are replaced by the
    // closest floats inside the range.
    inputs[1] = std::nextafter(c.lo, c.hi);
    inputs[count - 2] = std::nextafter(c.hi, c.lo);
    const auto outputs = model.run({inputs});
    ASSERT_EQ(outputs.size(), 1U) << model.errors().joined();
    double worst = 0;
    float worst_at = 0;
    for (int i = 0; i < count; ++i) {
        const double in = inputs[static_cast<std::size_t>(i)];
        const double expected = c.expected(in);
        // Dividing by at least 1 keeps the error absolute for small results, such as the logarithm
        // near x = 1, where a relative error would grow without bound. For an expected 4, an
        // output off by 2e-6 counts as 5e-7.
        const double error = std::abs(outputs[0][static_cast<std::size_t>(i)] - expected) / std::max(1.0, std::abs(expected));
        if (error > worst) {
            worst = error;
            worst_at = static_cast<float>(in);
        }
    }
    EXPECT_LE(worst, c.tolerance) << "worst at " << worst_at;
}

INSTANTIATE_TEST_SUITE_P(blocks, arithmetic_blocks,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(path::reference, path::xnnpack)),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores; this gives, for example, relu_xnnpack.
                             return std::string(std::get<0>(info.param).name) + "_"
                                    + testing::path_name(std::get<1>(info.param));
                         });

} // namespace
} // namespace zyk::tflite::tools
