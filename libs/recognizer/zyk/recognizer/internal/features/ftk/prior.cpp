/*
 * Runs a network on the detected faces that tracking does not already hold, and adds the accepted
 * head poses to the frame as one event. process_detections drops detections lying on tracked
 * faces, pairs the rest with faces that were lost or that no detection covers, then crops, runs
 * and checks them one by one. Detections are in the detector's input space and tracked boxes in
 * the engine's, so boxes are compared only after mapping into the detector's. The input, scratch
 * and output buffers are shared by all runs and sized by fit, which must have accepted the network
 * first.
 */
#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

#include <zyk/recognizer/internal/algorithms/nearest_pairs.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

namespace zyk::features {

namespace {

constexpr float min_face_score = 0.1f;
constexpr double tracked_overlap = 0.1;
// How far a tracked face may be from where it was found last, in box
// widths (within_reach).
constexpr float max_reach = 2.0f;
// The detector finds upright faces: a tilted head falls in the roll bins of
// up to 60 degrees either way. What the prior sees lying on its side or
// upside down (a quarter turn or more, the next bins) is no face the
// detector found but a pattern it took for one: two round spots over a
// third, say, which the prior reads as a face turned over.
constexpr float max_roll_from_upright = 75.0f;

// A value the integer rectangles can hold without overflowing their sums.
bool fits_rect(float v)
{
    // About 536 million, a quarter of the 32-bit range, so a corner plus a size stays below half
    // of it. NaN and infinity fail as well.
    constexpr float limit = static_cast<float>(std::numeric_limits<std::int32_t>::max() / 4);
    return std::isfinite(v) && std::abs(v) < limit;
}

// The integer rectangle of a tracked box, from its first and third corners.
rect rect_of(const face_box& b)
{
    // The casts drop the fraction, and the size is cut from the float difference, not from the cut
    // corners: x0 10.6 and x2 20.4 give x 10 and width 9. Converting a float outside the integer
    // range is undefined, so callers test the box with detection_rect first.
    return {static_cast<std::int32_t>(b.x0), static_cast<std::int32_t>(b.y0), static_cast<std::int32_t>(b.x2 - b.x0),
        static_cast<std::int32_t>(b.y2 - b.y0)};
}

} // namespace

std::optional<rect> detection_rect(const face_box& box)
{
    if (!fits_rect(box.x0) || !fits_rect(box.y0) || !fits_rect(box.x2) || !fits_rect(box.y2)
        || !fits_rect(box.x2 - box.x0) || !fits_rect(box.y2 - box.y0)) {
        return std::nullopt;
    }
    return rect_of(box);
}

cv::Rect2f prior_crop_rect(const cv::Rect2f& detection)
{
    float left = detection.x - detection.width / 5.0f;
    float right = detection.x + detection.width + detection.width / 5.0f;
    float top = detection.y - detection.height / 5.0f;
    float bottom = detection.y + detection.height + detection.height / 5.0f;
    // The shorter side grows evenly about its centre until the crop is square. A 100 x 120
    // detection at 0, 0 becomes 140 x 168 with the margins; left moves from -20 to -34 and right
    // becomes 134, giving 168 x 168.
    if (bottom - top > right - left) {
        left -= ((bottom - top) - (right - left)) / 2.0f;
        right = left + (bottom - top);
    } else {
        top -= ((right - left) - (bottom - top)) / 2.0f;
        bottom = top + (right - left);
    }
    return {left, top, right - left, bottom - top};
}

bool holds_centre(const rect& box, const rect& other)
{
    // Doubled coordinates: the centre of whole-pixel boxes stays whole.
    const std::int64_t cx = 2 * std::int64_t{other.x} + other.width;
    const std::int64_t cy = 2 * std::int64_t{other.y} + other.height;
    // The edges count as inside. A box at 0 of width 10 spans 0 to 20 in doubled units, so another
    // at 5 of width 5, with its doubled centre at 15, passes on this axis.
    return cx >= 2 * std::int64_t{box.x} && cx <= 2 * (std::int64_t{box.x} + box.width)
        && cy >= 2 * std::int64_t{box.y} && cy <= 2 * (std::int64_t{box.y} + box.height);
}

bool same_face(const rect& a, const rect& b)
{
    if (!holds_centre(a, b) && !holds_centre(b, a)) {
        return false;
    }
    auto iw = static_cast<double>(std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width)
        - std::max(a.x, b.x));
    auto ih = static_cast<double>(std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height)
        - std::max(a.y, b.y));
    // Two negative extents would multiply to a positive area, so boxes that lie apart are given
    // none.
    if (iw < 0.0 || ih < 0.0) {
        iw = 0.0;
        ih = 0.0;
    }
    const double aw = a.width;
    const double bw = b.width;
    // The shared area must reach a tenth of the mean of the squared widths; heights count only
    // through the overlap. A 20 x 20 box in the middle of a 100 x 100 one gives 800 against 1040,
    // so a small face inside a large box remains a face of its own.
    return 2.0 * iw * ih >= tracked_overlap * (aw * aw + bw * bw);
}

bool overlaps_tracked(const rect& d, std::span<const face_box> tracked, const transformation& engine_to_detector)
{
    return std::any_of(tracked.begin(), tracked.end(), [&](const face_box& box) {
        // The order matters: rect_of may convert the corners only once detection_rect has found
        // them in range.
        return box.valid != 0 && detection_rect(box) && same_face(d, engine_to_detector.transform_rect(rect_of(box)));
    });
}

namespace {

float centre_distance(const cv::Rect2f& a, const cv::Rect2f& b)
{
    return std::hypot((a.x + a.width / 2.0f) - (b.x + b.width / 2.0f), (a.y + a.height / 2.0f) - (b.y + b.height / 2.0f));
}

// The box of a face box's first and third corners, mapped by `t`.
cv::Rect2f float_box(const face_box& box, const transformation& t)
{
    const point2d a = t.transform_point({box.x0, box.y0});
    const point2d b = t.transform_point({box.x2, box.y2});
    // A turn or mirror in the mapping can exchange the order of the corners, so the least
    // coordinates and absolute differences restore a box with its origin at the top left.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

} // namespace

bool within_reach(const cv::Rect2f& last, const cv::Rect2f& b)
{
    const float narrow = std::min(last.width, b.width);
    const float wide = std::max(last.width, b.width);
    // The widths may differ by at most a factor of two, and the centres by two widths of the
    // larger box. From 50 to 80 wide is allowed, with up to 160 between the centres; from 50 to
    // 101 is not. A box without width is never in reach.
    return narrow > 0.0f && wide <= 2.0f * narrow && centre_distance(last, b) <= max_reach * wide;
}

std::vector<std::int32_t> faces_taken_up(
    std::span<const cv::Rect2f> detections, std::span<const std::optional<cv::Rect2f>> faces)
{
    std::vector<candidate_pair> pairs;
    for (std::size_t d = 0; d < detections.size(); ++d) {
        for (std::size_t f = 0; f < faces.size(); ++f) {
            // Empty slots are passed over but not removed, so f stays the index of the tracked
            // face.
            if (faces[f] && within_reach(*faces[f], detections[d])) {
                pairs.push_back({centre_distance(*faces[f], detections[d]), d, f});
            }
        }
    }
    return pair_nearest_first(std::move(pairs), detections.size(), faces.size());
}

std::optional<transformation> prior_crop(const full_image_t& image, const face_rect_result& detections,
    const face_box& detection, bool landmark_mode, std::int32_t width, std::int32_t height)
{
    transformation base = detections.basis_transform;
    point2d a{detection.x0, detection.y0};
    point2d b{detection.x2, detection.y2};
    if (landmark_mode) {
        base = nn::helpers::mirrored_image_basis(image);
        // In these products the left factor applies first: back from the detector's input to the
        // picture, then on into the mirrored basis. The corners must be in the space of `base`,
        // because the crop is appended to it below.
        const transformation to_base = detections.basis_transform.inverse() * base;
        a = to_base.transform_point(a);
        b = to_base.transform_point(b);
    }
    const cv::Rect2f crop = prior_crop_rect(
        {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)});
    // Written as a negated test so that NaN, which fails every comparison, is refused too; the sum
    // is not finite as soon as one of its terms is not.
    if (!(crop.width > 0.0f && crop.height > 0.0f && std::isfinite(crop.x + crop.y + crop.width + crop.height))) {
        return std::nullopt;
    }
    // The crop onto the input: its corner onto the input's, scaled.
    const float sx = static_cast<float>(width) / crop.width;
    const float sy = static_cast<float>(height) / crop.height;
    // Maps x to (x - crop.x) * sx. With a crop at -34 of width 168 and an input 84 wide, sx is
    // 0.5, so -34 lands on 0 and 134 on 84.
    return base * transformation(transformation::matrix_t{sx, 0.0f, -crop.x * sx, 0.0f, sy, -crop.y * sy, 0.0f, 0.0f, 1.0f});
}

float roll_from_bins(std::span<const float> bins)
{
    ZYK_ASSERT(bins.size() >= prior_roll_bins);
    const auto best = std::max_element(bins.begin(), bins.begin() + prior_roll_bins);
    const auto k = static_cast<double>(best - bins.begin());
    // Bins are 30 degrees apart starting at -180: bin 0 gives -180, bin 6 gives 0 and bin 7 gives
    // 30, returned in radians. On a tie the lowest bin wins.
    return static_cast<float>(k * std::numbers::pi * 30.0 / 180.0 - std::numbers::pi);
}

float roll_from_upright(const prior_record& record, const transformation& detector_input)
{
    // The face's up direction in the prior's input (roll 0: the input's up,
    // a positive roll turning it toward the input's left), taken from the
    // input's centre over a quarter of its width, and mapped into the
    // detector's input, where up is (0, -1). A mirror on the way changes
    // the sign of the turn, not its size.
    const transformation to_detector = record.crop.inverse() * detector_input;
    const auto cx = static_cast<float>(record.input_rect.x) + static_cast<float>(record.input_rect.width) / 2.0f;
    const auto cy = static_cast<float>(record.input_rect.y) + static_cast<float>(record.input_rect.height) / 2.0f;
    const float reach = static_cast<float>(record.input_rect.width) / 4.0f;
    const point2d centre = to_detector.transform_point({cx, cy});
    const point2d top = to_detector.transform_point(
        {cx - reach * std::sin(record.roll), cy - reach * std::cos(record.roll)});
    const double up_x = static_cast<double>(top.x) - centre.x;
    const double up_y = static_cast<double>(top.y) - centre.y;
    const double length = std::hypot(up_x, up_y);
    if (!(length > 0.0) || !std::isfinite(length)) {
        // With no usable direction the answer is the largest angle, which the caller's limit
        // refuses.
        return 180.0f;
    }
    // The angle to (0, -1), without a sign: an up vector of (3, -4) gives 4 / 5, about 37 degrees.
    // Rounding could push the ratio past 1, where acos returns NaN; NaN is not greater than the
    // caller's limit, so without the clamp such a face would be accepted.
    return static_cast<float>(std::acos(std::clamp(-up_y / length, -1.0, 1.0)) * 180.0 / std::numbers::pi);
}

std::optional<prior_record> prior_record_of(const std::array<std::vector<float>, prior_output_count>& outputs,
    const transformation& crop, std::int32_t width, std::int32_t height)
{
    for (std::size_t i = 0; i < prior_output_count; ++i) {
        ZYK_ASSERT(static_cast<std::int64_t>(outputs[i].size()) >= prior_output_minimum[i]);
    }
    // Negated so that a NaN score is refused along with the low ones.
    if (!(outputs[3][0] >= min_face_score)) {
        return std::nullopt;
    }
    prior_record record;
    record.crop = crop;
    record.input_rect = rect{0, 0, width, height};
    // The first output holds pitch, then yaw, so the indices run against the order of these two
    // lines. The record's track is left for process_detections to set.
    record.yaw = outputs[0][1];
    record.pitch = outputs[0][0];
    record.roll = roll_from_bins(outputs[1]);
    record.tx = outputs[2][0];
    record.ty = outputs[2][1];
    record.scale = outputs[2][2];
    return record;
}

void prepare_prior_input(const full_image_t& image, const transformation& crop, std::int32_t width,
    std::int32_t height, std::span<std::uint8_t> scratch, std::span<float> input)
{
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    ZYK_ASSERT(scratch.size() >= 7 * pixels);
    ZYK_ASSERT(input.size() >= 3 * pixels);
    const cv::Mat rgb = nn::helpers::crop_to_input_mean_outside(
        image, scratch.data(), width, height, {crop, rect{0, 0, width, height}});
    // A header over the caller's floats. Its size and type match what convertTo produces, so the
    // values are written straight into `input`, unscaled.
    cv::Mat floats(height, width, CV_32FC3, input.data());
    rgb.convertTo(floats, CV_32F, 1.0, 0.0);
}

ftk_prior_nn::ftk_prior_nn(options_storage& options)
    : ftk_prior_nn(options, nullptr)
{
    // The delegated constructor has finished by now, so the members that fit writes to exist.
    m_network.use(nn::load_runner("flow/ftk_prior.tflite", "TFLFTKPrior", get_logger()),
        [this](nn::runner& r) { return fit(r); });
}

ftk_prior_nn::ftk_prior_nn(options_storage& options, std::unique_ptr<nn::runner> runner)
    : base(rule)
    , m_options(&options)
{
    m_network.use(std::move(runner), [this](nn::runner& r) { return fit(r); });
}

void ftk_prior_nn::process_detections(zyk::frame_data& frame, const followed_faces* tracked,
    const transformation* engine_frame, bool landmark_mode)
{
    const auto* detections = frame.find_event<face_rect_result>();
    if (detections == nullptr || (detections->faces.empty() && detections->unconfirmed.empty()) || !m_network.ready()) {
        return;
    }
    const auto& image = frame.get_event<full_image_t>();
    const auto width = static_cast<std::int32_t>(m_input_shape.width);
    const auto height = static_cast<std::int32_t>(m_input_shape.height);
    std::optional<transformation> engine_to_detector;
    if (tracked != nullptr && engine_frame != nullptr) {
        // From the engine's input back to the picture, then into the detector's input. It stays
        // empty without tracking data, in which case no detection is dropped as tracked and none
        // gets a track.
        engine_to_detector = engine_frame->inverse() * detections->basis_transform;
    }
    const bool first_face_only = m_options->pipeline_mode.load() == face_pipeline_mode::engine_with_detector
        && !m_options->video_processing.load();

    // The detections not on a face found in the frame, the confirmed ones
    // first.
    struct candidate {
        // Points into the detection event held by the frame, so the lists there must not change
        // while the candidates are in use.
        const face_detection* detection;
        rect box;
        bool confirmed;
        std::int32_t track = -1;
    };
    std::vector<candidate> candidates;
    std::vector<rect> all;
    const auto add = [&](const std::vector<face_detection>& list, bool confirmed) {
        for (const face_detection& detection : list) {
            const std::optional<rect> d = detection_rect(detection.box);
            if (!d) {
                continue;
            }
            // Recorded before the overlap test, so `all` also holds the detections that do not
            // become candidates.
            all.push_back(*d);
            if (!(engine_to_detector && overlaps_tracked(*d, tracked->found, *engine_to_detector))) {
                candidates.push_back({&detection, *d, confirmed});
            }
        }
    };
    add(detections->faces, true);
    add(detections->unconfirmed, false);
    if (engine_to_detector) {
        // The faces a detection may take up: those lost in the frame, where
        // they were found last, and those found where no detection lies.
        const std::size_t slots = std::max(tracked->found.size(), tracked->lost.size());
        std::vector<std::optional<cv::Rect2f>> faces(slots);
        for (std::size_t i = 0; i < slots; ++i) {
            const face_box* lost = i < tracked->lost.size() ? &tracked->lost[i] : nullptr;
            const face_box* found = i < tracked->found.size() ? &tracked->found[i] : nullptr;
            // Both lists share one index for a tracked face, and a valid lost box takes precedence
            // over a found one in the same slot.
            if (lost != nullptr && lost->valid != 0 && detection_rect(*lost)) {
                faces[i] = float_box(*lost, *engine_to_detector);
            } else if (found != nullptr && found->valid != 0 && detection_rect(*found)) {
                const rect at = engine_to_detector->transform_rect(rect_of(*found));
                // Checked against `all` and not against the candidates: a detection lying on this
                // face is no candidate any more, and without it the face would look undetected and
                // could be given to a neighbouring detection.
                if (std::none_of(all.begin(), all.end(), [&](const rect& d) { return same_face(d, at); })) {
                    faces[i] = float_box(*found, *engine_to_detector);
                }
            }
        }
        std::vector<cv::Rect2f> boxes;
        for (const candidate& c : candidates) {
            // Detection boxes are in the detector's input already, so the identity transformation
            // is enough.
            boxes.push_back(float_box(c.detection->box, transformation()));
        }
        const std::vector<std::int32_t> taken = faces_taken_up(boxes, faces);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // The boxes were built in candidate order, so the indices agree only until the
            // candidates are erased or reordered below.
            candidates[i].track = taken[i];
        }
    }
    // An unconfirmed box may only take up a tracked face; those that do come
    // first.
    std::erase_if(candidates, [](const candidate& c) { return !c.confirmed && c.track < 0; });
    // Stable, so confirmed detections stay ahead of unconfirmed ones within each group. Taking
    // tracked faces first lets a detection that continues a track claim its place before a
    // duplicate that would start a new one.
    std::stable_partition(candidates.begin(), candidates.end(), [](const candidate& c) { return c.track >= 0; });

    auto result = allocate_unique<ftk_prior_result>();
    // The detections accepted so far: a box on a face already accepted (the
    // detector can put two on a small face) starts no track of its own.
    std::vector<rect> accepted;
    for (const candidate& c : candidates) {
        if (std::any_of(accepted.begin(), accepted.end(), [&](const rect& a) { return same_face(c.box, a); })) {
            continue;
        }
        const std::optional<transformation> crop
            = prior_crop(image, *detections, c.detection->box, landmark_mode, width, height);
        if (!crop) {
            continue;
        }
        prepare_prior_input(image, *crop, width, height, m_scratch, m_input);
        // The buffers are overwritten for each candidate, so the outputs have to be read into a
        // record before the next run.
        m_network->push_input(m_input.data(), m_input_shape).invoke();
        for (std::size_t i = 0; i < prior_output_count; ++i) {
            m_network->pop_output(m_outputs[i].data(), m_output_shapes[i]);
        }
        std::optional<prior_record> record = prior_record_of(m_outputs, *crop, width, height);
        if (!record || roll_from_upright(*record, detections->basis_transform) > max_roll_from_upright) {
            continue;
        }
        record->track = c.track;
        result->records.push_back(std::move(*record));
        // Only boxes that yielded a record are entered here; one the network refused does not keep
        // a second box on the same face from being tried.
        accepted.push_back(c.box);
        // Stops at the first accepted record, not the first candidate, so refused detections do
        // not use up the single face.
        if (first_face_only) {
            break;
        }
    }
    // A frame where nothing was accepted gets no event at all, so readers must cope with its
    // absence.
    if (!result->records.empty()) {
        frame.add_event(std::move(result));
    }
}

bool ftk_prior_nn::fit(nn::runner& runner)
{
    nn::tensor_shape in;
    std::array<nn::tensor_shape, prior_output_count> out;
    try {
        in = runner.get_input_shape(0);
        for (std::size_t i = 0; i < prior_output_count; ++i) {
            out[i] = runner.get_output_shape(i);
        }
    } catch (const std::exception& e) {
        ZYK_LOG(get_logger(), severity_level::warning) << "The prior network is off: " << e.what();
        return false;
    }
    bool usable = nn::is_picture_input(in);
    for (std::size_t i = 0; i < prior_output_count; ++i) {
        usable = usable && out[i].element_count() >= prior_output_minimum[i];
    }
    if (!usable) {
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The prior network's tensors are smaller than its records need: the prior network is off";
        return false;
    }
    // The members change only after every check has passed, so a refused network leaves the
    // earlier shapes and buffers as they were.
    m_input_shape = in;
    m_output_shapes = out;
    const auto pixels = static_cast<std::size_t>(in.width * in.height);
    m_input.assign(pixels * 3, 0.0f);
    // These sizes must agree with prepare_prior_input, which asserts 7 scratch bytes and 3 floats
    // a pixel; a 100 x 100 input would need 70000 bytes and 30000 floats.
    m_scratch.assign(pixels * 7, 0);
    for (std::size_t i = 0; i < prior_output_count; ++i) {
        m_outputs[i].assign(static_cast<std::size_t>(out[i].element_count()), 0.0f);
    }
    return true;
}

// Networks run on the processing thread, one frame at a time.
constinit const feature_rule ftk_prior_nn::rule = feature_rule::of<ftk_prior_nn>({
    .name = "ftk_prior_nnTFL",
    .deps = {&face_detector_nn::rule},
    .run_mode = run_mode::heavy,
    .on_processing_thread = true,
});

} // namespace zyk::features
