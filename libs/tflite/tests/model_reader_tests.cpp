// Model files that are not (well-formed) models give a null model and a
// reason, never a crash.

#include "model_builder.hpp"
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace zyk::tflite::testing {
namespace {

const std::string models = std::string(ZYK_DEPS_DIR) + "/models/";

// A valid one-operator model: out = input + constant.
model_builder adder()
{
    // The builder is returned unfinished, so a caller can finish it as it is or first add a faulty
    // operator to it.
    model_builder b;
    const auto in = b.tensor({2}, element_type::float32, "in");
    const auto out = b.tensor({2}, element_type::float32, "out");
    b.op(schema::add, {in, b.constant({2}, {1, 2})}, {out}, schema::add_options,
         activation_options(activation::none));
    b.inputs({in});
    b.outputs({out});
    return b;
}

// One damaged file and the text its refusal must contain. The name becomes part of a GoogleTest
// name, so it has to be unique and keep to letters, digits and underscores.
struct bad_model {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string reason; // part of the reported text
};

// GoogleTest prints a parameter with this operator; without it a failure would show the struct as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const bad_model& m)
{
    return out << m.name;
}

// Each case aims at one check of the reader: the bytes are kept good enough to pass the earlier
// checks, and the expected reason tells which check refused them.
std::vector<bad_model> bad_models()
{
    std::vector<bad_model> cases;
    cases.push_back({"empty", {}, "too short"});
    // Long enough to get past the length check, so the missing identifier is what stops it.
    cases.push_back({"zeros", std::vector<std::uint8_t>(64, 0), "identifier"});
    {
        std::mt19937 rng(3);
        std::vector<std::uint8_t> noise(4096);
        for (auto& byte : noise) {
            byte = static_cast<std::uint8_t>(rng());
        }
        // A FlatBuffers identifier sits in bytes 4 to 7, after the root offset. Writing it into
        // the noise carries the file past the identifier check to the check of its structure.
        std::memcpy(noise.data() + 4, schema::file_identifier, 4);
        cases.push_back({"noise_with_identifier", noise, "not a valid flatbuffer"});
    }
    {
        auto bytes = adder().finish();
        // Changes only the first character of the identifier; the rest of the file stays valid.
        bytes[4] = 'X';
        cases.push_back({"wrong_identifier", bytes, "identifier"});
    }
    {
        auto bytes = adder().finish();
        // The identifier is at the front and survives the cut, so the structure check has to
        // notice the lost half.
        bytes.resize(bytes.size() / 2);
        cases.push_back({"truncated", bytes, "not a valid flatbuffer"});
    }
    {
        auto b = adder();
        const auto in = b.tensor({2});
        // The file is a sound flatbuffer whose second operator names tensor 99, far beyond the few
        // tensors it has. Only a check of the indexes can find this.
        b.op(schema::relu, {99}, {in});
        cases.push_back({"missing_tensor", b.finish(), "missing tensor"});
    }
    {
        model_builder b;
        const auto in = b.tensor({2});
        const auto out = b.tensor({2});
        // Shape {3} needs 12 bytes of floats and the two values give 8.
        b.op(schema::add, {in, b.constant({3}, {1, 2})}, {out});
        cases.push_back({"constant_size_mismatch", b.finish(), "does not match its shape"});
    }
    {
        model_builder b;
        // No operator uses this tensor, so the reader must check tensors for themselves and not
        // only as operands.
        b.tensor({2}, static_cast<element_type>(77));
        cases.push_back({"unknown_type", b.finish(), "unknown element type"});
    }
    {
        model_builder b;
        b.tensor({-2, 3});
        cases.push_back({"negative_dimension", b.finish(), "negative dimension"});
    }
    {
        model_builder b;
        // 65536 x 65536 x 4 is 2^34 elements. The first two factors already make 2^32, which would
        // wrap to 0 in 32 bits and pass for a tiny tensor.
        b.tensor({65536, 65536, 4});
        cases.push_back({"huge_shape", b.finish(), "too large"});
    }
    {
        // An index past the dimension's size.
        model_builder b;
        // The rows are dense, two of them. The segments {0, 1, 2} give row 0 the stored entry 0
        // and row 1 the entry 1, whose column 9 lies outside 0 to 2. The eight bytes are the two
        // floats that the entries need.
        const auto sparse = b.sparse_constant({2, 3}, element_type::float32, {0, 1}, {},
                                              {{true, 2, {}, {}}, {false, 0, {0, 1, 2}, {1, 9}}},
                                              std::vector<std::uint8_t>(8, 0));
        const auto dense = b.tensor({2, 3});
        b.op(schema::densify, {sparse}, {dense});
        cases.push_back({"sparse_index_out_of_range", b.finish(), "index out of range"});
    }
    {
        // Segments that go back would visit stored values twice.
        model_builder b;
        // Row 0 takes entries 0 up to 2, then row 1 would run from 2 back to 1.
        const auto sparse = b.sparse_constant({2, 3}, element_type::float32, {0, 1}, {},
                                              {{true, 2, {}, {}}, {false, 0, {0, 2, 1}, {0, 1}}},
                                              std::vector<std::uint8_t>(8, 0));
        const auto dense = b.tensor({2, 3});
        b.op(schema::densify, {sparse}, {dense});
        cases.push_back({"sparse_segments_go_back", b.finish(), "invalid segment"});
    }
    {
        model_builder b;
        // The segments end at 3 and there are three column indexes, but eight bytes hold only two
        // floats.
        const auto sparse = b.sparse_constant({2, 3}, element_type::float32, {0, 1}, {},
                                              {{true, 2, {}, {}}, {false, 0, {0, 2, 3}, {0, 1, 2}}},
                                              std::vector<std::uint8_t>(8, 0));
        const auto dense = b.tensor({2, 3});
        b.op(schema::densify, {sparse}, {dense});
        cases.push_back({"sparse_too_few_values", b.finish(), "too few stored values"});
    }
    {
        // Two sparse constants of 160 MiB each, with no value stored: a small
        // file, whose dense forms together pass the model's limit.
        model_builder b;
        for (int k = 0; k < 2; ++k) {
            // 8192 rows need 8193 segment bounds. With each bound at 0 the rows are empty, so the
            // list of column indexes can be empty too.
            const auto sparse = b.sparse_constant({8192, 5120}, element_type::float32, {0, 1}, {},
                                                  {{true, 8192, {}, {}},
                                                   {false, 0, std::vector<std::int32_t>(8193, 0), {}}},
                                                  std::vector<std::uint8_t>(4, 0));
            b.op(schema::densify, {sparse}, {b.tensor({8192, 5120})});
        }
        cases.push_back({"sparse_constants_too_large_together", b.finish(), "dense form is too large"});
    }
    {
        model_builder b;
        // Three loose bytes stand where the operator's options belong; the tensors themselves have
        // fitting shapes.
        b.custom_op(schema::landmarks_to_matrix_code, {b.tensor({1, 4, 2})}, {b.tensor({1, 4, 4})}, {1, 2, 3});
        cases.push_back({"landmark_crop_options_not_a_map", b.finish(), "not a valid FlexBuffers map"});
    }
    {
        // A crop's size alone does not set a matrix.
        model_builder b;
        // The final false leaves the landmark fields out of the options. The operator that crops
        // by a matrix takes options of this form; the one that computes the matrix cannot.
        b.custom_op(schema::landmarks_to_matrix_code, {b.tensor({1, 4, 2})}, {b.tensor({1, 4, 4})},
                    landmark_crop_options(crop_of({}, 0, 0, 2, 2), false));
        cases.push_back({"landmark_crop_options_without_landmarks", b.finish(), "lack the integer left_rotation_idx"});
    }
    return cases;
}

// Empty on purpose: it only ties the parameter type to the tests below.
class bad_model_files : public ::testing::TestWithParam<bad_model> {};

TEST_P(bad_model_files, give_a_null_model_and_a_reason)
{
    const auto& c = GetParam();
    reported_errors errors;
    auto* model = TfLiteModelCreateWithErrorReporter(c.bytes.data(), c.bytes.size(), reported_errors::collect, &errors);
    EXPECT_EQ(model, nullptr);
    // In a passing test this is called on null, so deleting must accept it; if a bad file is read
    // after all, the model is still released.
    TfLiteModelDelete(model);
    // Looks for a part of the text, so a message can gain detail without breaking the case.
    EXPECT_NE(errors.joined().find(c.reason), std::string::npos) << errors.joined();
}

INSTANTIATE_TEST_SUITE_P(reader, bad_model_files, ::testing::ValuesIn(bad_models()),
                         [](const auto& info) { return info.param.name; });

TEST(reader, reads_a_model_from_unaligned_bytes)
{
    const auto bytes = adder().finish();
    // One spare byte in front: the allocation itself is aligned, so the model starts at an odd
    // address, where reading its 32-bit fields in place would be misaligned.
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    model_ptr model(TfLiteModelCreate(shifted.data() + 1, bytes.size()));
    EXPECT_NE(model, nullptr);
}

// Damaged copies of a real model: cut short, or with bytes changed. Whatever
// reads as a model must also prepare without harm.
TEST(reader, survives_damaged_copies_of_a_real_model)
{
    const auto original = read_file(models + "face_detection_short_range.tflite");
    // The seed is fixed, so an attempt that fails damages the same bytes when run again.
    std::mt19937 rng(11);
    int loaded = 0;
    for (int attempt = 0; attempt < 120; ++attempt) {
        auto bytes = original;
        if (attempt < 40) {
            // Attempts 0 to 39 keep attempt/40 of the file, from nothing up to 97.5 percent.
            // Multiplying first matters: attempt / 40 on its own is 0 in whole numbers.
            bytes.resize(bytes.size() * static_cast<std::size_t>(attempt) / 40);
        } else {
            // Damage the first 8 KB: tables, vectors and offsets, not weights.
            const auto span = std::min<std::size_t>(bytes.size(), 8192);
            // One to four bytes are overwritten: attempt 40 changes one, attempt 43 four. A byte
            // may be drawn twice or receive the value it already had.
            for (int k = 0; k < 1 + attempt % 4; ++k) {
                bytes[rng() % span] = static_cast<std::uint8_t>(rng());
            }
        }
        reported_errors errors;
        model_ptr model(TfLiteModelCreateWithErrorReporter(bytes.data(), bytes.size(), reported_errors::collect, &errors));
        if (!model) {
            // A refusal without a message fails the test.
            EXPECT_FALSE(errors.texts.empty());
            continue;
        }
        ++loaded;
        auto* options = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsSetErrorReporter(options, reported_errors::collect, &errors);
        // Either result is accepted, an interpreter or null; what counts is that preparing a
        // damaged model gets through without a crash.
        interpreter_ptr interpreter(TfLiteInterpreterCreate(model.get(), options));
        TfLiteInterpreterOptionsDelete(options);
    }
    // Without this the test could pass with each copy refused by the reader, and preparation would
    // never have been tried.
    EXPECT_GT(loaded, 0);
}

} // namespace
} // namespace zyk::tflite::testing
