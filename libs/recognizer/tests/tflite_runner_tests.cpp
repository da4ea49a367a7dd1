/*
 * Builds two tiny models in memory, writes them with a text file into a temporary folder, and
 * drives the runner over them and over a public face model. The fixture supplies what a runner
 * needs before it is constructed: a resource manager that finds the files, and a log capture that
 * the checks read back. A frame goes through push, invoke and pop, with cursors choosing the
 * tensor, so the tests look at both the numbers and the cursor state. Failures are provoked by bad
 * files, wrong shapes or replaced runtime calls, and are checked as exceptions and as log records.
 */
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner_impl.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/tflite/tools/model_builder.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zyk::severity_level;
using zyk::nn::tensor_shape;
using zyk::nn::tflite_runner;
using mode = zyk::nn::tflite_runner::mode;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace tfl = zyk::tflite;

// Where the runner's errors are expected to come from, without a file extension; every located
// check in these tests shares it.
const std::string source = "libs/recognizer/zyk/recognizer/internal/nn/tflite_runner";
// This text and the next are compared whole by logged(), so a change of wording in the runner has
// to be repeated here.
const std::string gpu_warning = "GPU delegate is not supported on this platform";
const std::string fallback_warning = "TFlite failed to init with requested mode, trying fallback...";

// d = a - b and r = relu(c): which input a push filled shows in the outputs.
std::string two_output_model()
{
    // Inputs are pushed in the order a, bb, c and outputs popped in the order d, r, as the inputs
    // and outputs calls list them. The two pairs share no tensor, and a and bb have the same
    // shape, so swapping them would raise no size error and show only as a wrong sign in d.
    tfl::tools::model_builder b;
    const auto a = b.tensor({1, 2, 2, 3});
    const auto bb = b.tensor({1, 2, 2, 3});
    const auto c = b.tensor({1, 10});
    const auto d = b.tensor({1, 2, 2, 3});
    const auto r = b.tensor({1, 10});
    // No activation is fused into the subtraction, so negative differences survive; expect_runs
    // relies on that, as its last two differences are -1 and -2 at offset 0.
    b.op(tfl::schema::sub, {a, bb}, {d}, tfl::schema::sub_options, tfl::tools::activation_options(tfl::activation::none));
    b.op(tfl::schema::relu, {c}, {r});
    b.inputs({a, bb, c});
    b.outputs({d, r});
    const auto bytes = b.finish();
    // The iterator pair keeps zero bytes, which a binary model contains and a C string would stop
    // at.
    return {bytes.begin(), bytes.end()};
}

// tanh has no kernel in the runtime: no mode can make an interpreter.
std::string unsupported_model()
{
    tfl::tools::model_builder b;
    const auto x = b.tensor({1, 4});
    const auto y = b.tensor({1, 4});
    b.op(tfl::schema::tanh, {x}, {y});
    b.inputs({x});
    b.outputs({y});
    const auto bytes = b.finish();
    return {bytes.begin(), bytes.end()};
}

// An arithmetic series: filled(3, 1.0F, 2.0F) gives 1, 3, 5.
std::vector<float> filled(std::size_t n, float first, float step = 1.0F)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = first + step * static_cast<float>(i);
    }
    return v;
}

// Replaces model-runtime calls for one test.
class calls_override {
public:
    // Saves the whole call table by value, and the destructor writes it back even when an ASSERT
    // leaves the test early. A copy would write the table back a second time, at its own end, so
    // copying is deleted.
    calls_override() : m_saved(zyk::nn::runner_calls()) {}
    ~calls_override() { zyk::nn::runner_calls() = m_saved; }
    calls_override(const calls_override&) = delete;
    calls_override& operator=(const calls_override&) = delete;

private:
    zyk::nn::tflite_calls m_saved;
};

class tflite_runner_test : public ::testing::Test {
protected:
    tflite_runner_test()
    {
        // Names starting with flow/ are found in the temporary folder and the public model in the
        // dependency folder, so a test passes only a relative name.
        rm.add_scheme_handler("file");
        rm.add_base_url("file://" + folder.str());
        rm.add_base_url("file://" + std::string(ZYK_DEPS_DIR) + "/models");
        folder.write("flow/two_outputs.tflite", two_output_model());
        folder.write("flow/unsupported.tflite", unsupported_model());
        folder.write("flow/not_a_model.tflite", "this is a text, not a model");
    }

    // The query may also return records above the level, so the level is compared again; the
    // message must match in full, not in part.
    [[nodiscard]] bool logged(severity_level level, const std::string& channel, const std::string& message) const
    {
        const auto records = logs.at_least(level, channel);
        return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.level == level && r.message == message; });
    }

    // Runs the two-output model once and checks both outputs.
    static void expect_runs(tflite_runner& runner, float offset)
    {
        // At offset 0, a is 10 to 21, b is 1, 3, ... 23 and c is -5 to 4. So d falls from 9 to -2,
        // and r is 0 for the first six values and then 1 to 4, which covers both sides of the
        // relu.
        const auto a = filled(12, 10.0F + offset);
        const auto b = filled(12, 1.0F, 2.0F);
        const auto c = filled(10, -5.0F + offset);
        // The shapes leave out the leading batch dimension of 1, and the ten values of c are given
        // as {1, 1, 10}.
        runner.push_input(a.data(), {2, 2, 3}).push_input(b.data(), {2, 2, 3}).push_input(c.data(), {1, 1, 10}).invoke();
        std::vector<float> d(12);
        std::vector<float> r(10);
        runner.pop_output(d.data(), {2, 2, 3}).pop_output(r.data(), {1, 1, 10});
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_FLOAT_EQ(d[i], a[i] - b[i]) << i;
        }
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_FLOAT_EQ(r[i], std::max(c[i], 0.0F)) << i;
        }
    }

    // The capture is declared first, so it already listens while the folder and the resource
    // manager are set up, and it is destroyed last.
    zyk::testing::log_capture logs;
    zyk::testing::temp_folder folder;
    zyk::resource_manager rm;
};

TEST(tflite_runner_threads, the_default_count_follows_the_hardware_and_a_request_only_lowers_it)
{
    // A request of 0 means the default: 2 from four hardware threads upwards, otherwise 1, also
    // when the hardware count is unknown and reads 0. A request of 8 on 8 threads still gives 2,
    // while a request of 1 is kept.
    struct thread_case {
        unsigned requested;
        unsigned hardware;
        unsigned expected;
    };
    const thread_case cases[] = {
        {0, 8, 2}, {0, 4, 2}, {0, 3, 1}, {0, 2, 1}, {0, 0, 1}, {1, 8, 1}, {2, 8, 2}, {8, 8, 2}, {8, 2, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tflite_runner::thread_count(c.requested, c.hardware), c.expected)
            << "requested " << c.requested << ", hardware " << c.hardware;
    }
}

TEST(tflite_runner_resources, without_a_resource_manager_construction_raises_the_singleton_error)
{
    // A plain TEST without the fixture, because the fixture's resource manager would make the
    // singleton exist.
    const zyk::testing::log_capture logs;
    EXPECT_THAT(zyk::testing::message_of<std::logic_error>([] { tflite_runner("flow/any.tflite", "runner", mode::cpu, 1); }),
        HasSubstr("You are trying to use singleton which doesn't exist."));
}

// The public short-range face detector gives the same outputs on the plain
// kernels, on XNNPACK and in mode 4, which falls back to the plain kernels.
TEST_F(tflite_runner_test, a_public_model_runs_alike_in_modes_0_2_and_4)
{
    // One entry per mode, each holding the 896 x 16 box values followed by the 896 scores, so that
    // a single loop can compare 15232 values.
    std::vector<std::vector<float>> results;
    for (const auto m : {mode::cpu, mode::xnnpack, mode::gpu_own_thread}) {
        logs.clear();
        tflite_runner runner("face_detection_short_range.tflite", "face_detector", m, 1);
        ASSERT_TRUE(runner.is_valid());
        EXPECT_EQ(logged(severity_level::warning, "face_detector", fallback_warning), m == mode::gpu_own_thread);
        EXPECT_EQ(runner.get_impl().delegate != nullptr, m == mode::xnnpack);
        EXPECT_EQ(runner.get_input_shape(0), (tensor_shape{128, 128, 3}));
        EXPECT_EQ(runner.get_output_shape(0), (tensor_shape{896, 1, 16}));
        EXPECT_EQ(runner.get_output_shape(1), (tensor_shape{896, 1, 1}));

        std::vector<float> input(128 * 128 * 3);
        for (std::size_t i = 0; i < input.size(); ++i) {
            // A fixed sine wave gives varied input between -1 and 1 that is the same in each mode.
            input[i] = std::sin(static_cast<float>(i) * 0.01F);
        }
        std::vector<float> boxes(896 * 16);
        std::vector<float> scores(896);
        runner.push_input(input.data(), {128, 128, 3}).invoke();
        runner.pop_output(boxes.data(), {896, 1, 16}).pop_output(scores.data(), {896, 1, 1});
        boxes.insert(boxes.end(), scores.begin(), scores.end());
        results.push_back(std::move(boxes));
    }
    ASSERT_EQ(results.size(), 3U);
    // The tolerance follows the largest magnitude of the plain kernels' result: a scale of 100
    // would allow a difference of 0.01. Requiring a scale above zero keeps outputs that are all
    // zero from passing as equal.
    float scale = 0.0F;
    for (const auto v : results[0]) {
        ASSERT_TRUE(std::isfinite(v));
        scale = std::max(scale, std::abs(v));
    }
    ASSERT_GT(scale, 0.0F);
    for (std::size_t m = 1; m < results.size(); ++m) {
        for (std::size_t i = 0; i < results[0].size(); ++i) {
            ASSERT_NEAR(results[m][i], results[0][i], 1e-4F * scale) << "mode case " << m << ", value " << i;
        }
    }
}

// An input written where the runner lends it runs as the same input pushed;
// a shape that is not the tensor's gets none and leaves the cursor.
TEST_F(tflite_runner_test, an_input_written_in_place_runs_as_the_same_input_pushed)
{
    for (const auto m : {mode::cpu, mode::xnnpack}) {
        tflite_runner runner("face_detection_short_range.tflite", "face_detector", m, 1);
        ASSERT_TRUE(runner.is_valid());
        std::vector<float> input(128 * 128 * 3);
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = std::sin(static_cast<float>(i) * 0.01F);
        }
        std::vector<float> pushed(896 * 16);
        runner.push_input(input.data(), {128, 128, 3}).invoke().get_output(0, pushed.data(), {896, 1, 16});

        // Had the refused request moved the cursor, the valid one below would ask for input 1,
        // which this use of the model never fills.
        EXPECT_EQ(runner.input_to_write({128, 128, 4}), nullptr);
        EXPECT_EQ(runner.get_impl().input_cursor, 0U);
        // Lending the buffer already counts as the push: the cursor moves before the values are
        // copied in, and invoke must wait until they are.
        float* in_place = runner.input_to_write({128, 128, 3});
        ASSERT_NE(in_place, nullptr);
        EXPECT_EQ(runner.get_impl().input_cursor, 1U);
        std::copy(input.begin(), input.end(), in_place);
        std::vector<float> written(896 * 16);
        runner.invoke().get_output(0, written.data(), {896, 1, 16});
        // Exact equality is right here, unlike between modes, since the same runner computes both
        // results from the same values.
        EXPECT_EQ(written, pushed) << "mode " << static_cast<int>(m);
    }
}

TEST_F(tflite_runner_test, gpu_and_unknown_modes_warn_and_fall_back)
{
    // The flag tells a known GPU mode from an unknown number: both fail to create a delegate, but
    // only the GPU modes report the platform. The last field shows that plain gpu falls back to
    // XNNPACK and the others to the plain kernels.
    struct fallback_case {
        mode requested;
        bool gpu_warning;
        mode ends_in;
    };
    const fallback_case cases[] = {
        {mode::gpu, true, mode::xnnpack},
        {mode::gpu_alt, true, mode::cpu},
        {mode::gpu_own_thread, true, mode::cpu},
        {static_cast<mode>(7), false, mode::cpu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.requested));
        // Records of the case before would otherwise satisfy the checks of this one.
        logs.clear();
        tflite_runner runner("flow/two_outputs.tflite", "segmenter", c.requested, 0);
        ASSERT_TRUE(runner.is_valid());
        EXPECT_EQ(logged(severity_level::warning, "tflite_runner", gpu_warning), c.gpu_warning);
        EXPECT_TRUE(logged(severity_level::error, "tflite_runner", "TFLite delegate creation failed"));
        EXPECT_TRUE(logged(severity_level::warning, "segmenter", fallback_warning));
        EXPECT_EQ(runner.get_impl().current_mode, c.ends_in);
        EXPECT_EQ(runner.get_impl().delegate != nullptr, c.ends_in == mode::xnnpack);
        // The fallback's scheduler replaced the dedicated thread of mode 4.
        EXPECT_FALSE(runner.get_impl().runs_on_own_thread());
        expect_runs(runner, 0.0F);
    }
}

TEST_F(tflite_runner_test, without_xnnpack_mode_2_falls_back_to_the_plain_kernels)
{
    // Declared before the runner, so the real calls return only after the runner is destroyed. The
    // replacement must also come before construction, which is when the delegate is created.
    calls_override restore;
    zyk::nn::runner_calls().create_xnnpack_delegate = [](const TfLiteXNNPackDelegateOptions*) -> TfLiteDelegate* {
        return nullptr;
    };
    tflite_runner runner("flow/two_outputs.tflite", "segmenter", mode::xnnpack, 1);
    EXPECT_FALSE(logged(severity_level::warning, "tflite_runner", gpu_warning));
    EXPECT_TRUE(logged(severity_level::warning, "segmenter", fallback_warning));
    EXPECT_EQ(runner.get_impl().current_mode, mode::cpu);
    EXPECT_EQ(runner.get_impl().delegate, nullptr);
    expect_runs(runner, 0.0F);
}

TEST_F(tflite_runner_test, construction_failures_raise_located_errors)
{
    EXPECT_LOCATED_THROW(tflite_runner("flow/not_a_model.tflite", "r", mode::xnnpack, 1), std::runtime_error, source,
        "TFLite model is null");

    // Starts the count of creation errors afresh: the two expected below are one for the requested
    // mode and one for the fallback.
    logs.clear();
    EXPECT_LOCATED_THROW(tflite_runner("flow/unsupported.tflite", "r", mode::xnnpack, 1), std::runtime_error, source,
        "TFLite failed to init with fallback mode");
    EXPECT_TRUE(logged(severity_level::warning, "r", fallback_warning));
    const auto errors = logs.messages(severity_level::error, "TFLite interpreter creation failed");
    EXPECT_EQ(errors.size(), 2U);
    // The runtime's own reason reaches the runner's logger through the error
    // reporter.
    const auto reasons = logs.at_least(severity_level::info, "r");
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [](const auto& r) {
        return r.level == severity_level::info && r.message.find("Unsupported operator") != std::string::npos;
    }));
}

TEST_F(tflite_runner_test, cursors_walk_the_tensors_and_start_again_after_invoke_and_reset)
{
    tflite_runner runner("flow/two_outputs.tflite", "segmenter", mode::xnnpack, 1);
    // Shapes come back as three dimensions without the batch: {1, 2, 2, 3} reads as {2, 2, 3}, and
    // {1, 10} is filled up to {1, 1, 10}.
    EXPECT_EQ(runner.get_input_shape(0), (tensor_shape{2, 2, 3}));
    EXPECT_EQ(runner.get_input_shape(2), (tensor_shape{1, 1, 10}));
    EXPECT_EQ(runner.get_output_shape(1), (tensor_shape{1, 1, 10}));

    expect_runs(runner, 0.0F);
    // The next frame's pushes and pops start again at index 0.
    expect_runs(runner, 7.0F);

    // A push of the wrong size fails and leaves the cursor where it was.
    const auto a = filled(12, 0.0F);
    // The shape holds 8 values where the tensor takes 12.
    EXPECT_LOCATED_THROW(runner.push_input(a.data(), {2, 2, 2}), std::runtime_error, source, "TFLite input copy error");
    EXPECT_EQ(runner.get_impl().input_cursor, 0U);
    expect_runs(runner, 3.0F);

    // reset drops a half-pushed frame.
    runner.push_input(a.data(), {2, 2, 3});
    // Without this the next frame's a would go into the second input, as the cursor stands at 1.
    runner.reset();
    expect_runs(runner, -20.0F);

    // Past the last tensor: expect_runs popped both outputs.
    std::vector<float> out(12);
    EXPECT_LOCATED_THROW(runner.pop_output(out.data(), {1, 1, 1}), std::runtime_error, source, "No output with index: 2");
    EXPECT_LOCATED_THROW(runner.get_output(5, out.data(), {1, 1, 1}), std::runtime_error, source, "No output with index: 5");
    EXPECT_LOCATED_THROW(runner.get_output(0, out.data(), {1, 1, 1}), std::runtime_error, source, "TFLite output copy error");
    EXPECT_LOCATED_THROW((void)runner.get_input_shape(3), std::runtime_error, source, "No input with index: 3");
    EXPECT_LOCATED_THROW((void)runner.get_output_shape(2), std::runtime_error, source, "No output with index: 2");
    // Fills all three inputs to bring the cursor to 3; the last push reads just the first ten of
    // the twelve floats.
    runner.push_input(a.data(), {2, 2, 3}).push_input(a.data(), {2, 2, 3}).push_input(a.data(), {1, 1, 10});
    EXPECT_LOCATED_THROW(runner.push_input(a.data(), {1, 1, 1}), std::runtime_error, source, "No input with index: 3");
    // Each error was logged first on the runner's own logger.
    const auto errors = logs.at_least(severity_level::error, "segmenter");
    // Seven is the number of located throws above, and the log was not cleared since construction,
    // so an error logged by a successful call would also break the count.
    EXPECT_EQ(errors.size(), 7U);
}

// A failed run must not let the caller read the previous frame's outputs: it
// is logged and raised.
TEST_F(tflite_runner_test, a_failed_invocation_is_logged_and_raised)
{
    for (const auto m : {mode::xnnpack, mode::gpu_own_thread, mode::cpu}) {
        SCOPED_TRACE(static_cast<int>(m));
        // Lives for one pass of the loop, so the next mode's runner is constructed with the real
        // calls again.
        calls_override restore;
        tflite_runner runner("face_detection_short_range.tflite", "face_detector", m, 1);
        // Replaced after construction, so that only the frame's own run fails.
        zyk::nn::runner_calls().invoke = [](TfLiteInterpreter*) { return kTfLiteError; };
        logs.clear();
        const std::vector<float> input(128 * 128 * 3, 0.5F);
        runner.push_input(input.data(), {128, 128, 3});
        EXPECT_LOCATED_THROW(runner.invoke(), std::runtime_error, source, "TFLite Invoke error");
        const auto errors = logs.at_least(severity_level::error, "face_detector");
        ASSERT_EQ(errors.size(), 1U);
        // The line number is removed before comparing, so edits in the runner that move the throw
        // do not break the test.
        EXPECT_EQ(zyk::testing::without_line(errors[0].message), zyk::testing::located(source, "TFLite Invoke error"));
        // The cursor starts again even after a failed run, so the next frame can be pushed from
        // input 0.
        EXPECT_EQ(runner.get_impl().input_cursor, 0U);
    }
}

} // namespace
