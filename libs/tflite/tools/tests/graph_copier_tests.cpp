// A copied model computes what the original does.

#include "runner.hpp"

#include <zyk/tflite/tools/graph_copier.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zyk::tflite::tools {
namespace {

using testing::loaded_model;
using testing::path;

const std::string models = std::string(ZYK_DEPS_DIR) + "/models/";

// The public models hold half-precision and float weights and most operator
// kinds with their options (padding, strides, dilations, fused activations,
// resize centres, reshape shapes, concatenation axes, transposed
// convolutions).
class copied_public_model : public ::testing::TestWithParam<std::tuple<const char*, path>> {};

// Original and copy run on the same path with the same inputs, so differences between the two
// paths cannot enter and the outputs can be compared for exact equality.
TEST_P(copied_public_model, gives_the_outputs_of_the_original)
{
    const auto& [name, p] = GetParam();
    const auto original = testing::read_file(models + name + ".tflite");
    model_builder b;
    const auto graph = copy_model_file(original, b);
    // The copy returns its input and output tensors, and the test declares them on the builder
    // before finish() writes the model.
    b.inputs(graph.inputs);
    b.outputs(graph.outputs);

    loaded_model before(original, p);
    loaded_model after(b.finish(), p);
    ASSERT_TRUE(before.ok()) << before.errors().joined();
    ASSERT_TRUE(after.ok()) << after.errors().joined();
    std::vector<std::vector<float>> inputs;
    // Inputs are counted and sized from the original's tensors. The same list then feeds the copy,
    // so the copy must keep the order and sizes of its inputs.
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(before.interpreter()); ++i) {
        const auto* t = TfLiteInterpreterGetInputTensor(before.interpreter(), i);
        std::vector<float> values(TfLiteTensorByteSize(t) / sizeof(float));
        for (std::size_t k = 0; k < values.size(); ++k) {
            // A slow sine, with one period in about 628 values, varies along the tensor; a
            // constant input could hide elements read in the wrong order.
            values[k] = std::sin(static_cast<float>(k) * 0.01F);
        }
        inputs.push_back(std::move(values));
    }
    const auto expected = before.run(inputs);
    const auto actual = after.run(inputs);
    // A failed run returns an empty list. Without this check two failed runs would have equal
    // sizes, skip the loop and pass.
    ASSERT_FALSE(expected.empty()) << before.errors().joined();
    ASSERT_EQ(actual.size(), expected.size()) << after.errors().joined();
    for (std::size_t o = 0; o < expected.size(); ++o) {
        ASSERT_EQ(actual[o].size(), expected[o].size());
        for (std::size_t i = 0; i < expected[o].size(); ++i) {
            ASSERT_EQ(actual[o][i], expected[o][i]) << "output " << o << " value " << i;
        }
    }
}

// Four models on two paths make eight tests.
INSTANTIATE_TEST_SUITE_P(models, copied_public_model,
                         ::testing::Combine(::testing::Values("face_detection_short_range", "selfie_segmentation",
                                                              "face_landmark", "face_landmark_with_attention"),
                                            ::testing::Values(path::reference, path::xnnpack)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_"
                                    + testing::path_name(std::get<1>(info.param));
                         });

// A batch of three pictures through one copy gives each picture's outputs.
TEST(graph_copier, copies_a_model_for_a_batch_of_inputs)
{
    // The original, with its batch of one, serves as the reference: it runs the three pictures one
    // after another, and the batched copy must give the same results in one run.
    const auto original = testing::read_file(models + "face_landmark.tflite");
    model_builder b;
    const auto graph = copy_model_file(original, b, 3);
    // The copy's leading dimension has become 3. The extra parentheses keep the preprocessor from
    // splitting the macro's arguments at the commas inside the braces.
    ASSERT_EQ(b.shape_of(graph.inputs[0]), (shape_t{3, 192, 192, 3}));
    b.inputs(graph.inputs);
    b.outputs(graph.outputs);
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model single(original, p);
        // The same builder is finished once per path, so this test relies on finish() giving a
        // complete model each time it is called.
        loaded_model batched(b.finish(), p);
        ASSERT_TRUE(single.ok()) << single.errors().joined();
        ASSERT_TRUE(batched.ok()) << batched.errors().joined();
        std::vector<float> pictures;
        std::vector<std::vector<float>> expected;
        for (int k = 0; k < 3; ++k) {
            std::vector<float> picture(192 * 192 * 3);
            for (std::size_t i = 0; i < picture.size(); ++i) {
                // Each picture's sine runs at its own speed, one, two or three times the base, so
                // results landing in the wrong row of the batch would show. The values stay in [0,
                // 1].
                picture[i] = 0.5F + 0.5F * std::sin(static_cast<float>(i) * 0.01F * static_cast<float>(k + 1));
            }
            const auto outputs = single.run({picture});
            ASSERT_EQ(outputs.size(), 2U) << single.errors().joined();
            // Only the first output is compared; the second just has to be there.
            expected.push_back(outputs[0]);
            // The batch is the leading dimension, so the pictures simply follow each other:
            // picture k starts at value k * 110592.
            pictures.insert(pictures.end(), picture.begin(), picture.end());
        }
        const auto actual = batched.run({pictures});
        ASSERT_EQ(actual.size(), 2U) << batched.errors().joined();
        ASSERT_EQ(actual[0].size(), 3 * expected[0].size());
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < expected[k].size(); ++i) {
                // Picture k's results start at k times the size of a single output. Unlike the
                // unbatched copies, these may differ by a little rounding.
                ASSERT_NEAR(actual[0][k * expected[k].size() + i], expected[k][i], 1e-4F)
                    << testing::path_name(p) << " picture " << k << " value " << i;
            }
        }
    }
}

// The face mesh network cut down to its mesh leaves out the face flag's head
// and gives the same mesh.
TEST(graph_copier, copies_only_what_the_chosen_outputs_need)
{
    const auto original = testing::read_file(models + "face_landmark.tflite");
    const auto model = read_model_file(original);
    const auto mesh_only = needed_for(*model, {model->outputs[0]});
    EXPECT_EQ(mesh_only.outputs, std::vector<std::int32_t>{model->outputs[0]});
    // The cut is bounded on both sides: more than 80 operators must stay and at least 10 must go.
    // With 81 kept, the original needs 91 or more.
    EXPECT_GT(mesh_only.operators.size(), 80U);
    EXPECT_LE(mesh_only.operators.size() + 10, model->operators.size()) << "the flag's head is left out";
    // Asking for every output must drop nothing, which shows that the smaller count above comes
    // from the choice of outputs.
    EXPECT_EQ(needed_for(*model, model->outputs).operators.size(), model->operators.size());

    model_builder b;
    const auto graph = copy_graph(mesh_only, b);
    ASSERT_EQ(graph.outputs.size(), 1U);
    b.inputs(graph.inputs);
    b.outputs(graph.outputs);
    loaded_model whole(original, path::xnnpack);
    loaded_model cut(b.finish(), path::xnnpack);
    ASSERT_TRUE(whole.ok()) << whole.errors().joined();
    ASSERT_TRUE(cut.ok()) << cut.errors().joined();
    std::vector<float> picture(192 * 192 * 3);
    for (std::size_t k = 0; k < picture.size(); ++k) {
        picture[k] = 0.5F + 0.5F * std::sin(static_cast<float>(k) * 0.01F);
    }
    const auto expected = whole.run({picture});
    const auto actual = cut.run({picture});
    ASSERT_EQ(expected.size(), 2U) << whole.errors().joined();
    ASSERT_EQ(actual.size(), 1U) << cut.errors().joined();
    // The mesh is the whole model's first output and the cut model's only one, so both sit at
    // index 0.
    EXPECT_EQ(actual[0], expected[0]);
}

// The same detector copies without trouble for a single input in the tests above, so it is the
// batch of 2 that is refused here.
TEST(graph_copier, refuses_a_batch_through_operators_that_mix_rows)
{
    const auto detector = testing::read_file(models + "face_detection_short_range.tflite");
    model_builder copy;
    try {
        (void)copy_model_file(detector, copy, 2);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not swallow it.
        FAIL() << "copied";
    } catch (const model_error& e) {
        // The whole text is compared, so the message must name both the operator and the batch
        // size.
        EXPECT_STREQ(e.what(), "Cannot copy RESHAPE for a batch of 2");
    }
}

// A one-operator model is written and handed straight to the copier. The expected message names no
// batch, unlike the one above.
TEST(graph_copier, refuses_an_operator_the_runtime_does_not_know)
{
    model_builder b;
    const int x = b.tensor({4});
    const int y = b.tensor({4});
    b.op(28 /* TANH */, {x}, {y});
    b.inputs({x});
    b.outputs({y});
    model_builder copy;
    try {
        (void)copy_model_file(b.finish(), copy);
        FAIL() << "copied";
    } catch (const model_error& e) {
        EXPECT_STREQ(e.what(), "Cannot copy TANH");
    }
}

} // namespace
} // namespace zyk::tflite::tools
