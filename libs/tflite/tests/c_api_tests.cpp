// The C API as the network runner uses it: tensors, counts, copies, errors,
// thread counts and variable tensors.

#include "model_builder.hpp"
#include "runner.hpp"

#include <zyk/tflite/internal/api_objects.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace zyk::tflite::testing {
namespace {

// The trailing slash lets a test append a bare file name.
const std::string models = std::string(ZYK_DEPS_DIR) + "/models/";

// Collects the shape through the public calls alone, so a comparison with it checks the dimension
// count and each size together.
shape_t dims_of(const TfLiteTensor* t)
{
    shape_t dims;
    for (int32_t d = 0; d < TfLiteTensorNumDims(t); ++d) {
        dims.push_back(TfLiteTensorDim(t, d));
    }
    return dims;
}

// The model is a real one, so its names, shapes and output order are facts of that file. They have
// to be updated along with it if the file is replaced.
TEST(c_api, describes_the_tensors_of_a_model)
{
    loaded_model m(read_file(models + "face_detection_short_range.tflite"), path::xnnpack);
    ASSERT_TRUE(m.ok()) << m.errors().joined();
    auto* interpreter = m.interpreter();
    ASSERT_EQ(TfLiteInterpreterGetInputTensorCount(interpreter), 1);
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(interpreter), 2);

    const auto* input = TfLiteInterpreterGetInputTensor(interpreter, 0);
    EXPECT_STREQ(TfLiteTensorName(input), "input");
    EXPECT_EQ(TfLiteTensorType(input), kTfLiteFloat32);
    EXPECT_EQ(dims_of(input), (shape_t{1, 128, 128, 3}));
    // Four bytes for each float: 128 x 128 x 3 x 4 = 196608.
    EXPECT_EQ(TfLiteTensorByteSize(input), 128U * 128 * 3 * 4);
    // Data is there because loaded_model has already allocated the tensors; the next test sees
    // null at the earlier stage.
    EXPECT_NE(TfLiteTensorData(input), nullptr);

    const auto* regressors = TfLiteInterpreterGetOutputTensor(interpreter, 0);
    const auto* classificators = TfLiteInterpreterGetOutputTensor(interpreter, 1);
    EXPECT_STREQ(TfLiteTensorName(regressors), "regressors");
    EXPECT_EQ(dims_of(regressors), (shape_t{1, 896, 16}));
    EXPECT_STREQ(TfLiteTensorName(classificators), "classificators");
    EXPECT_EQ(dims_of(classificators), (shape_t{1, 896, 1}));
    // The tensor has three dimensions, 0 to 2, so 3 is the first index past the end and answers -1
    // instead of reading beyond the shape.
    EXPECT_EQ(TfLiteTensorDim(classificators, 3), -1);

    // With one input and two outputs, 1 and 2 are the first indexes out of range. The -1 covers a
    // check that compares only with the count.
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(interpreter, 1), nullptr);
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(interpreter, -1), nullptr);
    EXPECT_EQ(TfLiteInterpreterGetOutputTensor(interpreter, 2), nullptr);
}

// Makes the interpreter by hand rather than through loaded_model, because it needs the state
// between creation and allocation.
TEST(c_api, copies_refuse_a_wrong_size_and_unallocated_tensors)
{
    model_ptr model(TfLiteModelCreateFromFile((models + "face_detection_short_range.tflite").c_str()));
    ASSERT_NE(model, nullptr);
    reported_errors errors;
    auto* options = TfLiteInterpreterOptionsCreate();
    // The reporter is handed the address of errors, which is declared before the interpreter and
    // therefore destroyed after it.
    TfLiteInterpreterOptionsSetErrorReporter(options, reported_errors::collect, &errors);
    interpreter_ptr interpreter(TfLiteInterpreterCreate(model.get(), options));
    // The options go at once, yet the message checked below still arrives: the interpreter has to
    // keep the reporter on its own.
    TfLiteInterpreterOptionsDelete(options);
    ASSERT_NE(interpreter, nullptr) << errors.joined();
    // The model may go once the interpreter exists.
    model.reset();

    // This handle is taken before allocation and used again after it, so allocating must not
    // invalidate it.
    auto* input = TfLiteInterpreterGetInputTensor(interpreter.get(), 0);
    std::vector<float> values(128 * 128 * 3, 0.5F);
    EXPECT_EQ(TfLiteTensorData(input), nullptr);
    // The size is right here, so the refusal can only come from the missing allocation.
    EXPECT_EQ(TfLiteTensorCopyFromBuffer(input, values.data(), values.size() * 4), kTfLiteError);
    EXPECT_EQ(TfLiteInterpreterInvoke(interpreter.get()), kTfLiteError);
    EXPECT_NE(errors.joined().find("before the tensors were allocated"), std::string::npos) << errors.joined();

    ASSERT_EQ(TfLiteInterpreterAllocateTensors(interpreter.get()), kTfLiteOk);
    // One float short: 196604 bytes against the 196608 the tensor holds. The size must match
    // exactly; a shorter copy is not taken as a partial one.
    EXPECT_EQ(TfLiteTensorCopyFromBuffer(input, values.data(), values.size() * 4 - 4), kTfLiteError);
    EXPECT_EQ(TfLiteTensorCopyFromBuffer(input, values.data(), values.size() * 4), kTfLiteOk);
    EXPECT_EQ(TfLiteInterpreterInvoke(interpreter.get()), kTfLiteOk);
    const auto* output = TfLiteInterpreterGetOutputTensor(interpreter.get(), 1);
    std::vector<float> scores(896);
    // The tensor and the vector both hold 896 x 4 = 3584 bytes and 3588 are asked for. The refusal
    // has to come before a byte is written, or the copy would run past the end of scores.
    EXPECT_EQ(TfLiteTensorCopyToBuffer(output, scores.data(), scores.size() * 4 + 4), kTfLiteError);
    EXPECT_EQ(TfLiteTensorCopyToBuffer(output, scores.data(), scores.size() * 4), kTfLiteOk);
}

// Calls that return a handle answer null and calls that return a status answer kTfLiteError.
TEST(c_api, null_handles_are_refused)
{
    EXPECT_EQ(TfLiteModelCreate(nullptr, 0), nullptr);
    EXPECT_EQ(TfLiteInterpreterCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(TfLiteInterpreterAllocateTensors(nullptr), kTfLiteError);
    EXPECT_EQ(TfLiteInterpreterInvoke(nullptr), kTfLiteError);
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(nullptr, 0), nullptr);
    // A size of zero does not turn a copy on a null tensor into a success.
    EXPECT_EQ(TfLiteTensorCopyFromBuffer(nullptr, nullptr, 0), kTfLiteError);
    EXPECT_EQ(TfLiteTensorCopyToBuffer(nullptr, nullptr, 0), kTfLiteError);
    EXPECT_EQ(TfLiteModelCreateFromFile("/nonexistent/model.tflite"), nullptr);
}

// Operators that cannot run make interpreter creation fail with a message
// naming them.
TEST(c_api, interpreter_creation_names_an_unsupported_operator)
{
    // add_op receives the builder and the indexes of a 2 x 2 input and output, and adds the single
    // operator under test. That is why the messages name node 0.
    struct unsupported {
        std::function<void(model_builder&, std::int32_t, std::int32_t)> add_op;
        std::string message;
    };
    const std::vector<unsupported> cases = {
        {[](model_builder& b, std::int32_t in, std::int32_t out) { b.op(schema::tanh, {in}, {out}); },
         "Unsupported operator TANH (node 0)"},
        {[](model_builder& b, std::int32_t in, std::int32_t out) { b.custom_op("Sparkle", {in}, {out}, {}); },
         "Unsupported operator custom operator Sparkle (node 0)"},
        {[](model_builder& b, std::int32_t in, std::int32_t out) {
             // ADD itself is supported; only the activation fused into it is refused, and the
             // message gives its number from the file.
             b.op(schema::add, {in, in}, {out}, schema::add_options, activation_options(activation::tanh));
         },
         "ADD (node 0): unsupported fused activation 4"},
        {[](model_builder& b, std::int32_t in, std::int32_t out) {
             // The 1 x 1 x 1 x 1 filter is well formed, which leaves the two-dimensional input as
             // the only thing to refuse.
             b.op(schema::conv_2d, {in, b.constant({1, 1, 1, 1}, {1})}, {out}, schema::conv_2d_options,
                  conv_options(padding_kind::same, 1, 1));
         },
         "CONV_2D (node 0): tensor 'in' must have 4 dimensions"},
        {[](model_builder& b, std::int32_t, std::int32_t out) {
             // The constant holds three landmarks, indexes 0 to 2, so landmark 3 is the first one
             // missing. The shared input stays unused in this case.
             b.custom_op(schema::landmarks_to_matrix_code, {b.constant({1, 3, 2}, std::vector<float>(6, 0.0F))}, {out},
                         landmark_crop_options(crop_of({0, 3}, 0, 1, 2, 2)));
         },
         "custom operator Landmarks2TransformMatrix (node 0): the crop's landmarks must be among the 3 given"},
    };
    for (const auto& c : cases) {
        // The same message is expected with and without the delegate, so handing nodes over must
        // not hide or reword a refusal.
        for (const auto p : {path::reference, path::xnnpack}) {
            model_builder b;
            // The name matters: the CONV_2D message quotes it.
            const auto in = b.tensor({2, 2}, element_type::float32, "in");
            const auto out = b.tensor({2, 2});
            c.add_op(b, in, out);
            b.inputs({in});
            b.outputs({out});
            loaded_model m(b.finish(), p);
            EXPECT_FALSE(m.ok()) << c.message;
            EXPECT_NE(m.errors().joined().find(c.message), std::string::npos) << m.errors().joined();
        }
    }
}

// Threads change nothing in the results.
TEST(c_api, two_threads_give_the_same_results)
{
    const auto bytes = read_file(models + "face_detection_short_range.tflite");
    std::vector<float> input(128 * 128 * 3);
    // A fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
    for (auto& v : input) {
        v = uniform(rng);
    }
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model one(bytes, p, 1);
        loaded_model two(bytes, p, 2);
        ASSERT_TRUE(one.ok() && two.ok());
        const auto a = one.run({input});
        const auto b = two.run({input});
        // Both counts are asserted before the loop below indexes two outputs.
        ASSERT_EQ(a.size(), 2U);
        ASSERT_EQ(b.size(), 2U);
        for (std::size_t o = 0; o < 2; ++o) {
            for (std::size_t i = 0; i < a[o].size(); ++i) {
                // The tolerance is relative above 1 and absolute below it: 0.005 for a value of
                // 50, 0.0001 for a value of 0.2. Splitting work over threads may round sums
                // differently, so exact equality is not asked for.
                ASSERT_NEAR(a[o][i], b[o][i], 1e-4F * std::max(1.0F, std::abs(a[o][i]))) << path_name(p);
            }
        }
    }
}

// A variable tensor keeps what it is given until it is reset to zeros.
TEST(c_api, reset_clears_variable_tensors)
{
    model_builder b;
    const auto in = b.tensor({2});
    const auto state = b.variable({2}, "state");
    const auto out = b.tensor({2});
    b.op(schema::add, {in, state}, {out}, schema::add_options, activation_options(activation::none));
    b.inputs({in});
    // The state is listed as an output so that the test can reach its memory, and not as an input,
    // so that run is not given values for it.
    b.outputs({out, state});
    const auto bytes = b.finish();
    for (const auto p : {path::reference, path::xnnpack}) {
        loaded_model m(bytes, p);
        ASSERT_TRUE(m.ok()) << m.errors().joined();
        auto* variable = static_cast<float*>(TfLiteTensorData(TfLiteInterpreterGetOutputTensor(m.interpreter(), 1)));
        ASSERT_NE(variable, nullptr);
        // Writes straight into the tensor's memory; the pointer was taken after allocation and the
        // next run has to read from that same place.
        variable[0] = 1.0F;
        variable[1] = 2.0F;
        // 10 + 1 and 20 + 2: the run neither clears nor replaces the state.
        EXPECT_EQ(m.run({{10, 20}})[0], (std::vector<float>{11, 22})) << path_name(p);
        EXPECT_EQ(TfLiteInterpreterResetVariableTensors(m.interpreter()), kTfLiteOk);
        // With the state back at zero the sum is the input alone. The reset has to reach the
        // memory the chosen path really reads.
        EXPECT_EQ(m.run({{10, 20}})[0], (std::vector<float>{10, 20})) << path_name(p);
    }
}

TEST(c_api, delegate_defaults_to_one_thread)
{
    const auto options = TfLiteXNNPackDelegateOptionsDefault();
    EXPECT_EQ(options.num_threads, 1);
    // Null options are accepted and still give a delegate, which delegate_ptr releases.
    delegate_ptr delegate(TfLiteXNNPackDelegateCreate(nullptr));
    EXPECT_NE(delegate, nullptr);
}

} // namespace
} // namespace zyk::tflite::testing
