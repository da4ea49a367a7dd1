// How the XNNPACK path splits a model: runs of operators XNNPACK can take
// become XNNPACK subgraphs, the plain kernels run what lies between them.

#include "model_builder.hpp"
#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace zyk::tflite::testing {
namespace {

// relu -> concatenation (plain) -> add; the relu's result is read by the
// concatenation and is also a graph output.
TEST(plan, plain_kernels_run_between_two_xnnpack_subgraphs)
{
    model_builder b;
    const auto x = b.tensor({1, 2, 2, 1});
    const auto r = b.tensor({1, 2, 2, 1});
    const auto c = b.tensor({1, 2, 2, 2});
    const auto out = b.tensor({1, 2, 2, 2});
    b.op(schema::relu, {x}, {r});
    b.op(schema::concatenation, {r, x}, {c}, schema::concatenation_options,
         {{schema::concatenation_fields::axis, std::int32_t{3}}});
    b.op(schema::add, {c, b.constant({2}, {1, 10})}, {out}, schema::add_options,
         activation_options(activation::none));
    b.inputs({x});
    b.outputs({out, r});
    const auto bytes = b.finish();
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model m(bytes, p);
        ASSERT_TRUE(m.ok()) << m.errors().joined();
        const auto outputs = m.run({{-1, 2, -3, 4}});
        ASSERT_EQ(outputs.size(), 2U);
        EXPECT_EQ(outputs[0], (std::vector<float>{1, 9, 3, 12, 1, 7, 5, 14})) << path_name(p);
        EXPECT_EQ(outputs[1], (std::vector<float>{0, 2, 0, 4})) << path_name(p);
        const auto& impl = *m.interpreter()->impl;
        EXPECT_EQ(impl.plan().partitions.size(), p == path::xnnpack ? 2U : 0U);
        EXPECT_EQ(impl.plan().steps.size(), 3U);
    }
}

// XNNPACK refuses a depth-to-space of block 1 when the node is defined: that
// node alone goes back to the plain kernels, splitting the XNNPACK run.
TEST(plan, a_node_xnnpack_refuses_falls_back_alone)
{
    model_builder b;
    const auto x = b.tensor({1, 1, 1, 2});
    const auto r = b.tensor({1, 1, 1, 2});
    const auto d = b.tensor({1, 1, 1, 2});
    const auto out = b.tensor({1, 1, 1, 2});
    b.op(schema::relu, {x}, {r});
    b.op(schema::depth_to_space, {r}, {d}, schema::depth_to_space_options,
         {{schema::depth_to_space_fields::block_size, std::int32_t{1}}});
    b.op(schema::relu6, {d}, {out});
    b.inputs({x});
    b.outputs({out});
    loaded_model m(b.finish(), path::xnnpack);
    ASSERT_TRUE(m.ok()) << m.errors().joined();
    EXPECT_EQ(m.run({{-1, 7}}), (std::vector<std::vector<float>>{{0, 6}}));
    EXPECT_EQ(m.interpreter()->impl->delegated_node_count(), 2U);
    EXPECT_EQ(m.interpreter()->impl->plan().partitions.size(), 2U);
}

// XNNPACK has no empty tensors and gives no memory to results nobody reads;
// the XNNPACK path copes with both.
TEST(plan, empty_and_unread_tensors)
{
    model_builder b;
    const auto x = b.tensor({2});
    const auto empty = b.tensor({2, 0});
    const auto unread = b.tensor({2});
    const auto empty_out = b.tensor({2, 0});
    const auto out = b.tensor({2});
    b.op(schema::relu, {x}, {unread});
    b.op(schema::relu, {empty}, {empty_out});
    b.op(schema::relu6, {x}, {out});
    b.inputs({x, empty});
    b.outputs({out, empty_out});
    const auto bytes = b.finish();
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model m(bytes, p);
        ASSERT_TRUE(m.ok()) << m.errors().joined();
        EXPECT_EQ(m.run({{-1, 9}, {}}), (std::vector<std::vector<float>>{{0, 6}, {}})) << path_name(p);
    }
}

// Allocation runs the XNNPACK subgraphs once, so that their first invoke
// finds its memory ready; nothing of that run shows (the result of 1 + x on
// zeros is wiped), and a model with a variable tensor is not run ahead of the
// caller.
TEST(plan, allocation_runs_xnnpack_ahead_unseen)
{
    struct warm_up_case {
        bool variable;
        path p;
        bool warmed_up;
    };
    const warm_up_case cases[] = {
        {false, path::xnnpack, true},
        {false, path::reference, false},
        {true, path::xnnpack, false},
    };
    for (const auto& c : cases) {
        model_builder b;
        const auto x = b.tensor({2});
        const auto sum = b.tensor({2});
        b.op(schema::add, {x, b.constant({2}, {1, 10})}, {sum}, schema::add_options,
             activation_options(activation::none));
        std::vector<std::int32_t> outputs = {sum};
        if (c.variable) {
            const auto state = b.variable({2}, "state");
            const auto with_state = b.tensor({2});
            b.op(schema::mul, {sum, state}, {with_state}, schema::mul_options, activation_options(activation::none));
            outputs = {sum, with_state, state};
        }
        b.inputs({x});
        b.outputs(outputs);
        loaded_model m(b.finish(), c.p);
        ASSERT_TRUE(m.ok()) << m.errors().joined();
        const auto& impl = *m.interpreter()->impl;
        EXPECT_EQ(impl.warmed_up(), c.warmed_up) << path_name(c.p) << " variable " << c.variable;
        for (int32_t o = 0; o < TfLiteInterpreterGetOutputTensorCount(m.interpreter()); ++o) {
            const auto* t = TfLiteInterpreterGetOutputTensor(m.interpreter(), o);
            std::vector<float> values(2, -1.0F);
            ASSERT_EQ(TfLiteTensorCopyToBuffer(t, values.data(), sizeof(float) * 2), kTfLiteOk);
            EXPECT_EQ(values, (std::vector<float>{0, 0})) << path_name(c.p) << " output " << o;
        }
        EXPECT_EQ(m.run({{2, 3}})[0], (std::vector<float>{3, 13})) << path_name(c.p);
    }
}

// Operators must come in an order where every input is ready.
TEST(plan, refuses_reading_a_tensor_before_it_is_written)
{
    model_builder b;
    const auto x = b.tensor({2});
    const auto y = b.tensor({2});
    const auto z = b.tensor({2});
    b.op(schema::relu, {y}, {z});
    b.op(schema::relu, {x}, {y});
    b.inputs({x});
    b.outputs({z});
    loaded_model m(b.finish(), path::reference);
    EXPECT_FALSE(m.ok());
    EXPECT_NE(m.errors().joined().find("RELU (node 0): tensor 't1' is read before it is written"), std::string::npos)
        << m.errors().joined();
}

// An operator works out its output's shape, and every reader must see that
// shape: an empty tensor may be read without a writer, but then nothing may
// write it later, and nothing may write a constant.
TEST(plan, refuses_writing_a_tensor_that_is_read_before_or_given)
{
    struct writer_case {
        std::string name;
        std::function<int(model_builder&)> target;
        bool read_first;
        std::string message;
    };
    const std::vector<writer_case> cases = {
        {"empty tensor read earlier", [](model_builder& b) { return b.tensor({0}); }, true,
         "RELU (node 1): output tensor 't1' is read before it is written"},
        {"empty sparse constant",
         [](model_builder& b) {
             return b.sparse_constant({0}, element_type::float32, {0}, {}, {{false, 0, {0, 0}, {}}},
                                      std::vector<std::uint8_t>(4, 0));
         },
         false, "RELU (node 0): output tensor 's1' is written twice or is read only"},
    };
    for (const auto& c : cases) {
        model_builder b;
        const auto x = b.tensor({256});
        const auto target = c.target(b);
        const auto padded = b.tensor({2});
        std::vector<std::int32_t> outputs = {target};
        if (c.read_first) {
            b.op(schema::pad, {target, b.constant_ints({1, 2}, {1, 1})}, {padded});
            outputs.push_back(padded);
        }
        b.op(schema::relu, {x}, {target});
        b.inputs({x});
        b.outputs(outputs);
        const auto bytes = b.finish();
        for (const auto p : {path::reference, path::xnnpack}) {
            loaded_model m(bytes, p);
            EXPECT_FALSE(m.ok()) << c.name;
            EXPECT_NE(m.errors().joined().find(c.message), std::string::npos) << c.name << ": " << m.errors().joined();
            m.run({std::vector<float>(256, 1.0F)});
        }
    }
}

// The fuzz seeds chain many operators, with plain kernels between XNNPACK
// subgraphs: both paths agree on them.
TEST(plan, seed_models_agree_on_both_paths)
{
    const std::filesystem::path corpus = std::filesystem::path(ZYK_SOURCE_DIR) / "libs/tflite/fuzz/corpus";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().filename().string().rfind("regression_", 0) == 0) {
            continue; // inputs the fuzzer found; they need not be valid models
        }
        const auto bytes = read_file(entry.path().string());
        loaded_model reference(bytes, path::reference);
        loaded_model xnnpack(bytes, path::xnnpack);
        ASSERT_TRUE(reference.ok()) << entry.path() << reference.errors().joined();
        ASSERT_TRUE(xnnpack.ok()) << entry.path() << xnnpack.errors().joined();
        EXPECT_GT(xnnpack.interpreter()->impl->delegated_node_count(), 0U) << entry.path();
        std::vector<std::vector<float>> inputs;
        for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(reference.interpreter()); ++i) {
            const auto* t = TfLiteInterpreterGetInputTensor(reference.interpreter(), i);
            std::vector<float> values(TfLiteTensorByteSize(t) / sizeof(float));
            for (std::size_t k = 0; k < values.size(); ++k) {
                values[k] = static_cast<float>(k % 5) * 0.3F - 0.6F;
            }
            inputs.push_back(std::move(values));
        }
        const auto expected = reference.run(inputs);
        const auto actual = xnnpack.run(inputs);
        ASSERT_FALSE(expected.empty()) << entry.path();
        ASSERT_EQ(actual.size(), expected.size()) << entry.path();
        for (std::size_t o = 0; o < expected.size(); ++o) {
            ASSERT_EQ(actual[o].size(), expected[o].size());
            for (std::size_t k = 0; k < expected[o].size(); ++k) {
                EXPECT_NEAR(actual[o][k], expected[o][k], 1e-5F * std::max(1.0F, std::abs(expected[o][k])))
                    << entry.path() << " output " << o << " element " << k;
            }
        }
        ++seen;
    }
    EXPECT_GE(seen, 4);
}

} // namespace
} // namespace zyk::tflite::testing
