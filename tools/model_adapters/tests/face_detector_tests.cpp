// The adapted face detector and its portrait twin: equal to the public model
// behind the same conversion done on the host, and finding faces in pictures
// through the detector's own decode and suppression.

#include "pictures.hpp"
#include "runner.hpp"

#include <face_detector.hpp>

#include <zyk/types/yuv.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;
namespace fd = face_detector;

// Tests the adapted detector in two ways, for both orientations. First its raw rows are compared
// with rows computed on the host: one YUV input goes to the adapted model, and the same input,
// converted to RGB and resized, goes to the public model, whose outputs are then encoded against
// the contract's anchors. Then its rows are decoded into boxes, suppressed, and mapped back to
// picture pixels to be held against known faces. The encoding and the decoding are inverses and
// share one anchor table, so a change to its order or to the variances must reach both.
const std::string deps = ZYK_DEPS_DIR;
const std::string public_path =
    deps + "/npm/@mediapipe__face_detection/package/face_detection_full_range.tflite";

std::string adapted_path(fd::orientation o)
{
    return deps + (o == fd::orientation::portrait ? "/flow/ssd_uint8_vert.tflite" : "/flow/ssd_uint8.tflite");
}

// The contract input's width and height: the portrait twin's is square.
int columns_of(fd::orientation)
{
    // The width is the same for both orientations; the parameter keeps calls in step with rows_of.
    return fd::input_width;
}

int rows_of(fd::orientation o)
{
    return o == fd::orientation::portrait ? fd::input_width : fd::input_height;
}

// The picture as the engine hands it to the contract: fitted inside the
// landscape input, or inside the middle 72 columns of the portrait twin's
// with its edge columns repeated beside it.
std::vector<float> picture_yuv(const std::string& name, fd::orientation o, testing::fitted* placement = nullptr)
{
    const bool portrait = o == fd::orientation::portrait;
    // Portrait fits the picture into 72 x 128 here, and the loop below widens it to 128 x 128.
    auto f = testing::fit_into(testing::load_picture(deps + "/images/" + name + ".png"),
                               portrait ? fd::input_height : fd::input_width, rows_of(o));
    if (portrait) {
        // (128 - 72) / 2 = 28 columns on each side.
        const int margin = (fd::input_width - fd::input_height) / 2;
        std::vector<float> wide;
        for (int y = 0; y < f.image.height; ++y) {
            const auto row = f.image.rgb.begin() + static_cast<std::ptrdiff_t>(y) * f.image.width * 3;
            for (int x = -margin; x < f.image.width + margin; ++x) {
                // Clamping repeats the edge pixel: x from -28 to 0 reads column 0, and x from 71
                // to 99 reads column 71.
                const auto at = row + std::clamp(x, 0, f.image.width - 1) * 3;
                wide.insert(wide.end(), at, at + 3);
            }
        }
        // Replaced only after the loop, which still reads rows from the narrow picture.
        f.image = {fd::input_width, f.image.height, std::move(wide)};
        // The placement must describe the widened input, or boxes mapped back to the picture would
        // land 28 input pixels off.
        f.offset_x += static_cast<float>(margin);
    }
    if (placement != nullptr) {
        *placement = f;
    }
    return testing::to_yuv(f.image.rgb);
}

// The public model's input for a contract input: RGB in [-1, 1], resized to
// the model's side, zero rows above and below a landscape input.
std::vector<float> public_input(const std::vector<float>& yuv, const fd::layout& l)
{
    std::vector<float> rgb(yuv.size());
    for (std::size_t i = 0; i < yuv.size(); i += 3) {
        // The contract carries YUV, while the public model wants RGB; 0 becomes -1 and 255 becomes
        // 1.
        const auto p = zyk::yuv::yuv_to_rgb({yuv[i], yuv[i + 1], yuv[i + 2]});
        for (std::size_t c = 0; c < 3; ++c) {
            rgb[i + c] = p[c] / 127.5F - 1.0F;
        }
    }
    const auto o = l.portrait ? fd::orientation::portrait : fd::orientation::landscape;
    // Landscape goes from 128 x 72 to 192 x 108, portrait from 128 x 128 to 192 x 192, so both are
    // scaled by 1.5.
    const int height = l.portrait ? l.model_size : l.short_side;
    const auto resized = testing::resize(rgb, columns_of(o), rows_of(o), 3, l.model_size, height);
    // The zeros that stay in the padding are mid-grey in the [-1, 1] range, not black.
    std::vector<float> square(static_cast<std::size_t>(l.model_size) * l.model_size * 3, 0.0F);
    // In landscape the copy starts at row 42 and ends after row 149, leaving 42 rows below as
    // well.
    std::copy(resized.begin(), resized.end(),
              square.begin() + static_cast<std::ptrdiff_t>(l.portrait ? 0 : l.pad) * l.model_size * 3);
    return square;
}

// The contract's rows from the public model's outputs, with the standard
// library's functions.
std::vector<float> expected_rows(const std::vector<float>& boxes, const std::vector<float>& scores,
                                 const fd::layout& l)
{
    const auto anchors = face_detector_anchors(fd::input_width, fd::input_height);
    // There is one score per anchor, so the quotient is the number of box values per anchor; only
    // the first four are used here.
    const std::size_t depth = boxes.size() / scores.size();
    // Rows from l.kept onwards stay zero, face score included, so decode passes over them.
    std::vector<float> rows(static_cast<std::size_t>(fd::output_rows) * 6, 0.0F);
    for (int k = 0; k < l.kept; ++k) {
        // Two numberings meet here: n is the anchor in the public model's full grid, k the row and
        // anchor of the contract.
        const auto n = static_cast<std::size_t>(l.anchor_of(k));
        const auto& a = anchors[static_cast<std::size_t>(k)];
        // The regression is an offset from the public anchor in model pixels; the sum is turned
        // into contract input pixels. The sizes below need only the scale, as padding does not
        // change them.
        const double cx = l.input_x(boxes[n * depth] + l.anchor_x(static_cast<int>(n)));
        const double cy = l.input_y(boxes[n * depth + 1] + l.anchor_y(static_cast<int>(n)));
        const double w = boxes[n * depth + 2] / l.scale;
        const double h = boxes[n * depth + 3] / l.scale;
        const double face = 1.0 / (1.0 + std::exp(-static_cast<double>(scores[n])));
        auto* row = &rows[static_cast<std::size_t>(k) * 6];
        row[0] = static_cast<float>(1.0 - face);
        row[1] = static_cast<float>(face);
        // Centres are stored in tenths of the anchor's size: with an anchor at 2 of width 12.8, a
        // centre at 3.28 gives 1.28 / 1.28 = 1.
        row[2] = static_cast<float>((cx - a.x) / (0.1 * a.width));
        row[3] = static_cast<float>((cy - a.y) / (0.1 * a.height));
        // A box as wide as its anchor gives 0. The clamp keeps the logarithm finite for a zero or
        // negative width and limits the value to ln 16 / 0.2, about 13.86, either way.
        row[4] = static_cast<float>(std::log(std::clamp(w / a.width, 1.0 / 16, 16.0)) / 0.2);
        row[5] = static_cast<float>(std::log(std::clamp(h / a.height, 1.0 / 16, 16.0)) / 0.2);
    }
    return rows;
}

class adapted_detector : public ::testing::TestWithParam<std::tuple<path, fd::orientation>> {};

TEST_P(adapted_detector, equals_the_public_model_behind_the_host_conversion)
{
    const auto [p, o] = GetParam();
    loaded_model adapted(tflite::testing::read_file(adapted_path(o)), p);
    // Runs on the same path as the adapted model, so a difference between kernels does not count
    // as one between models.
    loaded_model original(tflite::testing::read_file(public_path), p);
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors().joined();
    const auto* out = TfLiteInterpreterGetOutputTensor(adapted.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorNumDims(out), 3);
    EXPECT_EQ(TfLiteTensorDim(out, 1), fd::output_rows);
    EXPECT_EQ(TfLiteTensorDim(out, 2), 6);
    const auto* in = TfLiteInterpreterGetInputTensor(adapted.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorNumDims(in), 4);
    EXPECT_EQ(TfLiteTensorDim(in, 1), rows_of(o));
    EXPECT_EQ(TfLiteTensorDim(in, 2), columns_of(o));
    EXPECT_EQ(TfLiteTensorDim(in, 3), 3);

    // 2304 is the 48 x 48 grid of the public model.
    const auto l = fd::layout_for(192, 2304, o);
    for (const char* name : {"astronaut", "coffee"}) {
        SCOPED_TRACE(name);
        const auto yuv = picture_yuv(name, o);
        const auto actual = adapted.run({yuv});
        auto reference = original.run({public_input(yuv, l)});
        ASSERT_EQ(actual.size(), 1U) << adapted.errors().joined();
        ASSERT_EQ(reference.size(), 2U) << original.errors().joined();
        // expected_rows wants the boxes first. They hold several values per anchor against one
        // score, so the longer output is the boxes, whichever order the model lists them in.
        if (reference[0].size() < reference[1].size()) {
            std::swap(reference[0], reference[1]);
        }
        const auto expected = expected_rows(reference[0], reference[1], l);
        ASSERT_EQ(actual[0].size(), expected.size());
        // Only the largest difference is reported, with its place: index 8 is row 1, column 2.
        float worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const float d = std::abs(actual[0][i] - expected[i]);
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, 1e-4F) << "row " << worst_at / 6 << " column " << worst_at % 6 << ": "
                                << actual[0][worst_at] << " against " << expected[worst_at];
    }
}

// Two paths times two orientations make four runs; the name needs both parts to stay unique.
INSTANTIATE_TEST_SUITE_P(paths, adapted_detector,
                         ::testing::Combine(::testing::Values(path::reference, path::xnnpack),
                                            ::testing::Values(fd::orientation::landscape, fd::orientation::portrait)),
                         [](const auto& info) {
                             return std::string(tflite::testing::path_name(std::get<0>(info.param)))
                                    + (std::get<1>(info.param) == fd::orientation::portrait ? "_portrait" : "_landscape");
                         });

// The detector's decode and suppression: candidates above 0.5, boxes from
// the anchors and variances, greedy suppression above an overlap of 0.4.
struct detection {
    // Corners are in pixels of the contract input, not of the picture.
    float score;
    float x1;
    float y1;
    float x2;
    float y2;
};

std::vector<detection> decode(const std::vector<float>& rows)
{
    const auto anchors = face_detector_anchors(fd::input_width, fd::input_height);
    std::vector<detection> candidates;
    for (std::size_t a = 0; a < anchors.size(); ++a) {
        const float* r = &rows[a * 6];
        // Written as a negation so that a NaN score is skipped too.
        if (!(r[1] > 0.5F)) {
            continue;
        }
        const auto& an = anchors[a];
        // Undoes the encoding: a stored 0 gives back the anchor's own size.
        const float w = std::exp(r[4] * 0.2F) * an.width;
        const float h = std::exp(r[5] * 0.2F) * an.height;
        const float cx = an.x + r[2] * 0.1F * an.width;
        const float cy = an.y + r[3] * 0.1F * an.height;
        candidates.push_back({r[1], cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
    }
    std::vector<detection> kept;
    while (!candidates.empty()) {
        const auto best = std::max_element(candidates.begin(), candidates.end(),
                                           [](const auto& l, const auto& r) { return l.score < r.score; });
        // Copied before the erase, which invalidates the iterator and moves other candidates into
        // its place.
        const detection d = *best;
        candidates.erase(best);
        kept.push_back(d);
        // Drops what overlaps the box just kept. Two 10 x 10 boxes shifted by 4 share 60 of 140,
        // about 0.43, and the weaker goes; shifted by 5 they share 50 of 150 and both stay.
        std::erase_if(candidates, [&](const detection& c) {
            const float iw = std::min(c.x2, d.x2) - std::max(c.x1, d.x1);
            const float ih = std::min(c.y2, d.y2) - std::max(c.y1, d.y1);
            // Both sides must be positive, since two negative ones would multiply to a positive
            // area for boxes that are apart.
            const float inter = iw > 0 && ih > 0 ? iw * ih : 0.0F;
            const float uni = (c.x2 - c.x1) * (c.y2 - c.y1) + (d.x2 - d.x1) * (d.y2 - d.y1) - inter;
            return uni > 0 && inter / uni > 0.4F;
        });
    }
    return kept;
}

struct picture_case {
    const char* name;
    // The face in the picture's own pixels (x1, y1, x2, y2, within 8 px),
    // or none.
    std::optional<std::array<float, 4>> face;
    // The default adds nothing to decode's own threshold; a case sets it higher to ask for a surer
    // face.
    float min_score = 0.5F;
};

// Lets GoogleTest print the case by name in its messages.
std::ostream& operator<<(std::ostream& out, const picture_case& c)
{
    return out << c.name;
}

// Each picture fitted into the landscape input and into the portrait twin's
// middle columns (a square picture at the same scale in both).
class detector_on_pictures : public ::testing::TestWithParam<std::tuple<picture_case, fd::orientation>> {};

TEST_P(detector_on_pictures, finds_the_face_or_none)
{
    const auto& [c, o] = GetParam();
    loaded_model model(tflite::testing::read_file(adapted_path(o)), path::xnnpack);
    ASSERT_TRUE(model.ok()) << model.errors().joined();
    testing::fitted placement;
    const auto outputs = model.run({picture_yuv(c.name, o, &placement)});
    ASSERT_EQ(outputs.size(), 1U) << model.errors().joined();
    const auto faces = decode(outputs[0]);
    // Takes off the offset before the scale, the reverse of the fitting; in portrait the offset
    // includes the 28 added columns.
    auto to_picture_x = [&](float x) { return (x - placement.offset_x) / placement.scale; };
    auto to_picture_y = [&](float y) { return (y - placement.offset_y) / placement.scale; };
    std::string found;
    for (const auto& f : faces) {
        found += " (" + std::to_string(to_picture_x(f.x1)) + "," + std::to_string(to_picture_y(f.y1)) + ")-("
                 + std::to_string(to_picture_x(f.x2)) + "," + std::to_string(to_picture_y(f.y2)) + ") "
                 + std::to_string(f.score);
    }
    if (!c.face) {
        EXPECT_TRUE(faces.empty()) << "found" << found;
        // The checks below read c.face, which is empty here.
        return;
    }
    // Fatal, because faces[0] is read next; a second box that survived suppression fails here too.
    ASSERT_EQ(faces.size(), 1U) << "found" << found;
    const auto& f = faces[0];
    const auto& e = *c.face;
    EXPECT_GT(f.score, c.min_score);
    EXPECT_NEAR(to_picture_x(f.x1), e[0], 8.0F) << found;
    EXPECT_NEAR(to_picture_y(f.y1), e[1], 8.0F) << found;
    EXPECT_NEAR(to_picture_x(f.x2), e[2], 8.0F) << found;
    EXPECT_NEAR(to_picture_y(f.y2), e[3], 8.0F) << found;
}

// Five pictures in two orientations make ten tests.
INSTANTIATE_TEST_SUITE_P(pictures, detector_on_pictures,
                         ::testing::Combine(::testing::Values(picture_case{"astronaut",
                                                        std::array<float, 4>{testing::astronaut_face[0],
                                                                             testing::astronaut_face[1],
                                                                             testing::astronaut_face[2],
                                                                             testing::astronaut_face[3]},
                                                        0.7F},
                                           // Turned to the side, half behind the camera.
                                           picture_case{"camera", std::array<float, 4>{204, 126, 268, 190}},
                                           picture_case{"coffee", std::nullopt},
                                           picture_case{"brick", std::nullopt},
                                           picture_case{"chelsea", std::nullopt}),
                                            ::testing::Values(fd::orientation::landscape, fd::orientation::portrait)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == fd::orientation::portrait ? "_portrait" : "");
                         });

// The anchor table the contract encodes against: 1592 anchors, the first
// layer's two squares per 4-pixel cell.
TEST(face_detector_anchors, follow_the_anchor_configuration)
{
    const auto anchors = face_detector_anchors(fd::input_width, fd::input_height);
    ASSERT_EQ(anchors.size(), 1592U);
    // The centre of the first 4-pixel cell, 4 / 2; anchors[2] is the next cell to the right, at 2
    // + 4 = 6.
    EXPECT_FLOAT_EQ(anchors[0].x, 2.0F);
    EXPECT_FLOAT_EQ(anchors[0].y, 2.0F);
    // The smallest scale times the input width, 0.1 * 128.
    EXPECT_FLOAT_EQ(anchors[0].width, 12.8F);
    // The cell's second square takes the geometric mean of two neighbouring scales, about 18.1
    // pixels.
    EXPECT_NEAR(anchors[1].width, 128.0F * std::sqrt(0.1F * 0.2F), 1e-4F);
    EXPECT_FLOAT_EQ(anchors[2].x, 6.0F);
    // The last layer: 3 x 4 cells of stride 80, scales 0.88 and 1.05.
    EXPECT_FLOAT_EQ(anchors.back().x, 3.5F * 80.0F);
    // The last centre, (280, 200), lies beyond the 128 x 72 input, so code using the table cannot
    // take centres to be inside it.
    EXPECT_FLOAT_EQ(anchors.back().y, 2.5F * 80.0F);
    EXPECT_NEAR(anchors.back().width, 128.0F * std::sqrt(0.88F * 1.05F), 1e-4F);
}

} // namespace
} // namespace zyk::model_adapters
