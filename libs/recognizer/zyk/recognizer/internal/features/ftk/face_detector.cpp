/*
 * Turns a camera picture into face boxes with a detection network. For a frame, process_impl picks
 * a view (view_of, which may load the portrait twin), averages the picture down, fills the input
 * buffer, runs the chosen network and hands the raw rows to the decoder, whose boxes go into an
 * event on the frame. Both networks share the anchors, the output buffer and the input and scratch
 * buffers, so fit() must have accepted the landscape network before fit_portrait() compares the
 * twin with it. The decoder keeps the boxes of the last run, which makes the result of a live
 * frame depend on the order of the calls.
 */
#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>

#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/types/results/ftk.hpp>
#include <zyk/types/warp.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zyk::features {

namespace {

constexpr float face_score_threshold = 0.5f;
// Two boxes of equal size, 100 x 100 and shifted by 40 pixels, share 6000 of 14000, about 0.43, so
// the weaker one is dropped; shifted by 50 they share 5000 of 15000, about 0.33, and both stay.
constexpr float overlap_threshold = 0.4f;
// Compared against the sum of both areas, so it asks for a close match in size as well as place:
// 100 x 100 boxes shifted by 19 pixels give 16200 > 16000 and confirm, shifted by 20 they give
// 16000 and do not.
constexpr float confirmation_ratio = 0.8f;

float area(const detector_candidate& c)
{
    return (c.x2 - c.x1) * (c.y2 - c.y1);
}

float intersection_over_union(const detector_candidate& a, const detector_candidate& b)
{
    const float iw = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    const float ih = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    // Both extents must be positive: for boxes apart in both directions the product of two
    // negative extents would look like a real intersection.
    const float inter = iw > 0.0f && ih > 0.0f ? iw * ih : 0.0f;
    const float uni = area(a) + area(b) - inter;
    // Two boxes without area have a union of 0; they count as not overlapping instead of dividing
    // by zero.
    return uni > 0.0f ? inter / uni : 0.0f;
}

// Whether a box of the run before overlaps `box` enough to confirm it.
bool confirmed_by(const detector_box& box, const std::vector<detector_box>& history)
{
    return std::any_of(history.begin(), history.end(), [&](const detector_box& h) {
        float iw = std::min(box.x + box.w, h.x + h.w) - std::max(box.x, h.x);
        float ih = std::min(box.y + box.h, h.y + h.h) - std::max(box.y, h.y);
        // Zeroing both extents keeps two negative ones from multiplying into a positive area. The
        // comparison below is strict, so two empty boxes, 0 against 0, do not confirm one another
        // either.
        if (iw <= 0.0f || ih <= 0.0f) {
            iw = 0.0f;
            ih = 0.0f;
        }
        return 2.0f * iw * ih > confirmation_ratio * (h.w * h.h + box.w * box.h);
    });
}

face_box corners_of(const detector_box& b)
{
    // Corners run from the top left through the top right and the bottom right to the bottom left;
    // repeats() relies on this order when it reads the edges back.
    return face_box{1, b.x, b.y, b.x + b.w, b.y, b.x + b.w, b.y + b.h, b.x, b.y + b.h};
}

// The same face reported twice: the entry's edges all lie within the
// tolerance of the box's.
bool repeats(const face_box& entry, const detector_box& b, float tolerance)
{
    // Corner 3 gives the left and bottom edges, y0 the top and x2 the right one, so three corners
    // are enough to compare all four edges.
    return std::abs(entry.x3 - b.x) <= tolerance && std::abs(entry.y3 - (b.y + b.h)) <= tolerance
        && std::abs(entry.y0 - b.y) <= tolerance && std::abs(entry.x2 - (b.x + b.w)) <= tolerance;
}

// A plane averaged down to width x height into a new buffer.
color_plane averaged(const cv::Mat& source, int width, int height)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
        * static_cast<std::size_t>(source.elemSize()));
    // The matrix only borrows the vector's memory. As its size and type already match what
    // cv::resize is asked for, the result is written into `bytes` and not into a new allocation;
    // moving the vector afterwards hands over that same memory.
    cv::Mat target(height, width, source.type(), bytes.data());
    cv::resize(source, target, target.size(), 0.0, 0.0, cv::INTER_AREA);
    return color_plane_vector(std::move(bytes));
}

} // namespace

std::optional<full_image_t> averaged_down(const full_image_t& image, const rect& fitted)
{
    const image_format format = image.get_format();
    // Multiplied as doubles, so large sides cannot overflow an integer.
    const double picture_area = static_cast<double>(image.frame_rect.width) * image.frame_rect.height;
    const double fitted_area = static_cast<double>(fitted.width) * fitted.height;
    // An empty frame has no scale; leaving here avoids the division below.
    if (!(picture_area > 0.0)) {
        return std::nullopt;
    }
    // A two-plane picture goes to twice the input's scale, so that its chroma
    // of half the size lands at the input's scale too: enlarged, its outer
    // rows and columns would not be written.
    const double scale = std::sqrt(fitted_area / picture_area) * (image.has_yuv() ? 2.0 : 1.0);
    // The root of the area ratio is the scale of a side, whether or not the fit turned the frame.
    // A 1920 x 1080 frame fitted to 128 x 72 gives 1/15, doubled to 2/15 for a two-plane picture.
    // Above one half the caller keeps the picture as it is.
    if (scale > 0.5) {
        return std::nullopt;
    }
    // Even sizes, so that a two-plane picture keeps chroma of half its size.
    const auto shrunk = [&](std::uint32_t side) {
        // Half the side is rounded and then doubled, which makes the result even, and at least 2
        // so that the chroma plane keeps a row and a column. With a scale of 2/15, 1920 x 1080
        // becomes 256 x 144.
        return std::max(2, 2 * static_cast<int>(std::lround(side * scale / 2.0)));
    };
    const int width = shrunk(format.width);
    const int height = shrunk(format.height);
    image_format small_format = format;
    small_format.width = static_cast<std::uint32_t>(width);
    small_format.height = static_cast<std::uint32_t>(height);
    std::optional<full_image_t> small;
    if (image.has_yuv()) {
        const yuv_image_t& yuv = image.get_yuv();
        // Luma averaged to the input's scale as well, each value then taken
        // twice in both directions.
        const color_plane luma = averaged(nn::helpers::wrap_luma_plane(yuv), width / 2, height / 2);
        std::vector<std::uint8_t> doubled(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        const cv::Mat source(height / 2, width / 2, CV_8UC1, luma.get());
        cv::Mat target(height, width, CV_8UC1, doubled.data());
        // Nearest-neighbour enlargement by exactly two repeats the averaged values without
        // blending them, so 128 x 72 luma fills 256 x 144 while the chroma stays at 128 x 72.
        cv::resize(source, target, target.size(), 0.0, 0.0, cv::INTER_NEAREST);
        small.emplace(yuv_image_t(small_format, color_plane_vector(std::move(doubled)),
            averaged(nn::helpers::wrap_chroma_plane(yuv), width / 2, height / 2)));
    } else {
        const bpc8_image_t& packed = image.get_bpc8();
        small.emplace(
            bpc8_image_t(small_format, averaged(nn::helpers::wrap_image_mat(image), width, height), packed.pixel_format));
    }
    // The frame is kept and the basis alone takes up the shrinking, so an input transform planned
    // on the full picture also holds for the small one. The factors are taken per axis from the
    // rounded sizes, because rounding can make them differ slightly.
    small->frame_rect = image.frame_rect;
    small->basis_transform = image.basis_transform
        * transformation(static_cast<float>(width) / static_cast<float>(format.width),
            static_cast<float>(height) / static_cast<float>(format.height), 0.0f, 0.0f, 0, false, false);
    return small;
}

std::vector<detector_candidate> decode_face_boxes(std::span<const float> rows, std::span<const detector_anchor> anchors)
{
    // The output may be longer than the anchors need but not shorter, as the loop indexes it by
    // anchor without further checks.
    ZYK_ASSERT(rows.size() >= anchors.size() * detector_row_size);
    std::vector<detector_candidate> candidates;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const float* row = &rows[i * detector_row_size];
        // Written as a negated comparison so that a NaN score is skipped too; later steps order
        // the candidates by score and need comparable values.
        if (!(row[1] > face_score_threshold)) {
            continue;
        }
        const detector_anchor& a = anchors[i];
        // Sizes are decoded as logarithms and centres as fractions of the anchor's size. With an
        // anchor 20 wide at x = 64 and variances of 0.1 and 0.2, offsets dx = 1 and dw = 0 give a
        // centre of 66 and a width of 20, so the box runs from 56 to 76.
        const float w = std::exp(row[4] * a.variances[2]) * a.width;
        const float h = std::exp(row[5] * a.variances[3]) * a.height;
        const float cx = a.x + row[2] * a.variances[0] * a.width;
        const float cy = a.y + row[3] * a.variances[1] * a.height;
        const detector_candidate c{row[1], cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f};
        // The exponential overflows to infinity for a large offset; such a box would spoil the
        // overlap arithmetic that follows.
        if (std::isfinite(c.x1) && std::isfinite(c.y1) && std::isfinite(c.x2) && std::isfinite(c.y2)) {
            candidates.push_back(c);
        }
    }
    return candidates;
}

std::vector<detector_candidate> suppress_overlaps(std::vector<detector_candidate> candidates, float threshold)
{
    std::vector<detector_candidate> kept;
    while (!candidates.empty()) {
        const auto best = std::max_element(candidates.begin(), candidates.end(),
            [](const detector_candidate& l, const detector_candidate& r) { return l.score < r.score; });
        // Copied before the erase, which invalidates the iterator and the element behind it. Each
        // round removes at least this candidate, so the loop ends, and erasing keeps the order of
        // the rest, on which the rule for equal scores depends.
        const detector_candidate chosen = *best;
        candidates.erase(best);
        kept.push_back(chosen);
        std::erase_if(candidates,
            [&](const detector_candidate& c) { return intersection_over_union(c, chosen) > threshold; });
    }
    return kept;
}

face_box_decoder::face_box_decoder(std::int32_t width, std::int32_t height)
    : m_anchors(face_detector_anchors(width, height))
{
}

// Chains decoding, suppression and confirmation. Both lists keep the order of suppression, by
// descending score.
detected_boxes face_box_decoder::detect(std::span<const float> rows, bool video_processing)
{
    std::vector<detector_box> kept;
    for (const detector_candidate& c : suppress_overlaps(decode_face_boxes(rows, m_anchors), overlap_threshold)) {
        kept.push_back({std::min(c.x1, c.x2), std::min(c.y1, c.y2), std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1),
            c.score});
    }
    detected_boxes boxes;
    for (const detector_box& box : kept) {
        (video_processing || confirmed_by(box, m_history) ? boxes.confirmed : boxes.unconfirmed).push_back(box);
    }
    // Replaced after the loop above: done earlier, every box would be compared with itself.
    // Unconfirmed boxes go into the history as well, so a face that appears in a live frame is
    // held back once and confirmed by the next run if it stays in place. Runs during video fill
    // the history too.
    m_history = std::move(kept);
    return boxes;
}

void add_face_rects(zyk::frame_data& frame, const transformation& input, std::span<const detector_box> boxes,
    std::span<const detector_box> unconfirmed)
{
    auto event = allocate_unique<face_rect_result>();
    event->basis_transform = input;
    const auto add = [&](const detector_box& b, std::vector<face_detection>& entries) {
        // (integer part of the width) / 8, truncated, + 1; kept in float so
        // that no width overflows an integer.
        const float tolerance = std::floor(std::trunc(b.w) / 8.0f) + 1.0f;
        const auto repeated = [&](const face_detection& entry) { return repeats(entry.box, b, tolerance); };
        // Both lists are searched for either kind of box. As the confirmed ones are added first,
        // an unconfirmed near-copy of a confirmed face is left out, never the other way round.
        if (std::none_of(event->faces.begin(), event->faces.end(), repeated)
            && std::none_of(event->unconfirmed.begin(), event->unconfirmed.end(), repeated)) {
            // The network's score is reported as a percentage.
            entries.push_back({corners_of(b), b.score * 100.0f});
        }
    };
    for (const detector_box& b : boxes) {
        add(b, event->faces);
    }
    for (const detector_box& b : unconfirmed) {
        add(b, event->unconfirmed);
    }
    frame.add_event(std::move(event));
}

// Tries the views in order of cost: the luminance fit, the whole upright frame in the landscape
// input, and last the portrait twin, which needs a second network. The target rectangles carry the
// scales that decide between them.
detector_view plan_detector_view(
    const full_image_t& image, std::int32_t width, std::int32_t height, bool portrait_network)
{
    const rect frame = image.frame_rect;
    const nn::helpers::input_transform fit = ftk_basis(image.get_format(), frame, rect{0, 0, width, height});
    const auto quarter = [](std::uint32_t degrees) { return degrees == 90 || degrees == 270; };
    // The turn that shows the faces upright, and the scale of each fit.
    const auto upright_turn = static_cast<std::uint32_t>((360 - image.get_format().face_orientation % 360) % 360);
    const std::uint32_t fit_turn = fit.transform.get_rotation().value_or(transformation::params{}).rotation;
    const auto scale_of = [&](const nn::helpers::input_transform& t, std::uint32_t turn) {
        // After a quarter turn the frame's height lies along the input's width, so that side is
        // the one to divide by.
        return static_cast<float>(t.target_rect.width) / static_cast<float>(quarter(turn) ? frame.height : frame.width);
    };
    if (fit_turn == upright_turn) {
        return {false, fit};
    }
    const nn::helpers::input_transform whole = nn::helpers::frame_transform(image, width, height, 0);
    // The factor of 0.999 forgives rounding between two fits of equal scale. For an input of 128 x
    // 72, a 720 x 1280 frame is about 40 x 72 when shown whole, a scale of 0.056 against 0.1 for
    // the fit lying on its side, so it goes on to the portrait input.
    if (!portrait_network || scale_of(whole, upright_turn) >= scale_of(fit, fit_turn) * 0.999f) {
        return {false, whole};
    }
    // The upright frame is taller than wide: fitted inside height x width,
    // it is as large as the fit shows it (both fit its longer side into the
    // input's longer one, or its shorter side into the shorter). The middle
    // columns of the square input hold it.
    const nn::helpers::input_transform upright = nn::helpers::frame_transform(image, height, width, 0);
    // With an input of 128 x 72 the upright frame sits in 72 columns starting at (128 - 72) / 2 =
    // 28.
    const std::int32_t left = (width - height) / 2;
    const transformation shift(
        transformation::matrix_t{1, 0, static_cast<float>(left), 0, 1, 0, 0, 0, 1});
    // The rectangle has to move with the transform: edge filling and averaging go by the
    // rectangle, sampling by the transform.
    rect target = upright.target_rect;
    target.x += left;
    return {true, {upright.transform * shift, target}};
}

void prepare_detector_input(const full_image_t& image, const nn::helpers::input_transform& run, std::int32_t width,
    std::int32_t height, std::span<std::uint8_t> scratch, std::span<float> input)
{
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The planes take the first 3 bytes a pixel and the merged picture the next 3, so merging does
    // not overwrite what it reads.
    ZYK_ASSERT(scratch.size() >= 7 * pixels);
    ZYK_ASSERT(input.size() >= 3 * pixels);
    auto [luma, chroma] = nn::helpers::crop_to_yuv_input(image, scratch.data(), width, height, run);
    // Filled before the merge, since the network's input is built from these planes. The chroma
    // plane is filled in steps of two bytes, which keeps its pairs together.
    fill_outside_rect(luma.data, width, height, 1, run.target_rect, 0, true);
    fill_outside_rect(chroma.data, width, height, 2, run.target_rect, 0, true);
    // The RGB crop behind the planes is no longer needed: its bytes hold the
    // merged picture.
    cv::Mat yuv(height, width, CV_8UC3, scratch.data() + 3 * pixels);
    const cv::Mat planes[] = {luma, chroma};
    // Pairs of source and target channel, the source channels counted across both matrices: 0 is
    // luma, 1 and 2 are the two chroma channels.
    const std::array<int, 6> from_to{0, 0, 1, 1, 2, 2};
    cv::mixChannels(planes, 2, &yuv, 1, from_to.data(), 3);
    // Wraps the caller's buffer with the size and type the conversion yields, so the floats land
    // in `input` itself. The factor of 1 leaves the values unscaled.
    cv::Mat floats(height, width, CV_32FC3, input.data());
    yuv.convertTo(floats, CV_32F, 1.0, 0.0);
}

face_detector_nn::face_detector_nn(options_storage& options)
    : face_detector_nn(options, nullptr)
{
    const anchor_config& config = face_detector_anchor_config();
    m_network.use(nn::load_runner(config.model_name, config.runner_name, get_logger()),
        [this](nn::runner& r) { return fit(r); });
    if (m_network.ready()) {
        // Set only when the landscape network is usable, as fit_portrait() measures the twin
        // against its shapes.
        m_portrait_loader = [this] {
            return nn::load_runner("flow/ssd_uint8_vert.tflite", "TFLFaceDetectVert", get_logger());
        };
    }
}

face_detector_nn::face_detector_nn(
    options_storage& options, std::unique_ptr<nn::runner> runner, std::unique_ptr<nn::runner> portrait_runner)
    : base(rule)
    , m_options(&options)
{
    m_network.use(std::move(runner), [this](nn::runner& r) { return fit(r); });
    if (m_network.ready()) {
        // std::function needs a copyable callable, which a lambda holding a unique_ptr is not; the
        // shared pointer around it makes it one. The runner is moved out on the first call, so a
        // second call would yield null.
        m_portrait_loader = [held = std::make_shared<std::unique_ptr<nn::runner>>(std::move(portrait_runner))] {
            return std::move(*held);
        };
    }
}

detector_view face_detector_nn::view_of(const full_image_t& image, std::int32_t width, std::int32_t height)
{
    // An untried loader counts as a portrait network, so the plan may ask for a twin that is not
    // loaded yet; the lines below then load it or plan again without it.
    const detector_view view = plan_detector_view(image, width, height, m_portrait.ready() || m_portrait_loader);
    if (!view.portrait || m_portrait.ready()) {
        return view;
    }
    std::unique_ptr<nn::runner> twin = m_portrait_loader();
    // Cleared after the load has returned, so an exception leaves the loader in place for another
    // try, and before the check, so a refused twin is not loaded again for the next frame.
    m_portrait_loader = nullptr;
    m_portrait.use(std::move(twin), [this](nn::runner& r) { return fit_portrait(r); });
    return m_portrait.ready() ? view : plan_detector_view(image, width, height, false);
}

// The view is chosen before the buffers are used, because taking up the twin may enlarge them. The
// networks run one at a time on the same buffers, and the decoder's history carries on across a
// change of view.
void face_detector_nn::process_impl(zyk::frame_data& frame)
{
    if (!m_network.ready()) {
        return;
    }
    const auto& image = frame.get_event<full_image_t>();
    const auto width = static_cast<std::int32_t>(m_input_shape.width);
    const auto height = static_cast<std::int32_t>(m_input_shape.height);
    const detector_view view = view_of(image, width, height);
    const nn::runner_holder& network = view.portrait ? m_portrait : m_network;
    nn::tensor_shape input_shape = m_input_shape;
    if (view.portrait) {
        // The twin's input is square. The shape also tells the network how much of m_input to
        // read, which may be larger than a landscape input needs.
        input_shape.height = input_shape.width;
    }
    // The input is far smaller than most camera pictures: sampling the picture
    // directly would take one pixel in ten and lose the faces' outlines.
    const std::optional<full_image_t> small = averaged_down(image, view.input.target_rect);
    prepare_detector_input(small ? *small : image, view.input, static_cast<std::int32_t>(input_shape.width),
        static_cast<std::int32_t>(input_shape.height), m_scratch, m_input);
    network->push_input(m_input.data(), input_shape).invoke();
    network->pop_output(m_raw_output.data(), m_output_shape);
    const detected_boxes boxes = m_decoder->detect(m_raw_output, m_options->video_processing.load());
    add_face_rects(frame, view.input.transform, boxes.confirmed, boxes.unconfirmed);
}

void face_detector_nn::reset()
{
    // There is no decoder until fit() has accepted a network. Its anchors stay, as they depend on
    // the input size alone.
    if (m_decoder) {
        m_decoder->reset();
    }
    m_network.reset();
    m_portrait.reset();
}

namespace {

// A runner's input and output shapes; none, with a warning that `what` is
// off and why (`then` follows the reason), when the runner cannot tell them.
std::optional<std::pair<nn::tensor_shape, nn::tensor_shape>> shapes_of(
    nn::runner& runner, severity_logger& logger, const char* what, const char* then)
{
    try {
        return std::pair{runner.get_input_shape(0), runner.get_output_shape(0)};
    } catch (const std::exception& e) {
        ZYK_LOG(logger, severity_level::warning) << what << " is off: " << e.what() << then;
        return std::nullopt;
    }
}

} // namespace

// Checks everything against local values and writes the members at the end, so a refused network
// leaves them untouched.
bool face_detector_nn::fit(nn::runner& runner)
{
    const auto shapes = shapes_of(runner, get_logger(), "The face detector", "");
    if (!shapes) {
        return false;
    }
    const auto& [in, out] = *shapes;
    if (!nn::is_picture_input(in)) {
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The face detector's input " << in.width << " x " << in.height << " x " << in.channels
            << " is not a three-channel picture: the detector is off";
        return false;
    }
    face_box_decoder decoder(static_cast<std::int32_t>(in.width), static_cast<std::int32_t>(in.height));
    const std::size_t rows = decoder.anchors().size() * detector_row_size;
    // The counts must match exactly: a network made for other anchors could still hold enough
    // values, but its rows would be decoded against the wrong boxes.
    if (out.element_count() != static_cast<std::int64_t>(rows)) {
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The face detector's output holds " << out.element_count() << " values, " << rows
            << " are needed: the detector is off";
        return false;
    }
    m_input_shape = in;
    m_output_shape = out;
    const auto pixels = static_cast<std::size_t>(in.width * in.height);
    m_input.assign(pixels * 3, 0.0f);
    m_scratch.assign(pixels * 7, 0);
    m_raw_output.assign(rows, 0.0f);
    // The decoder is moved last; `rows` was computed from its anchors beforehand.
    m_decoder.emplace(std::move(decoder));
    return true;
}

bool face_detector_nn::fit_portrait(nn::runner& runner)
{
    const auto shapes = shapes_of(
        runner, get_logger(), "The face detector's portrait network", "; portrait frames are looked at whole");
    if (!shapes) {
        return false;
    }
    const auto& [in, out] = *shapes;
    const nn::tensor_shape square{m_input_shape.width, m_input_shape.width, m_input_shape.channels};
    // The output shape must be the same because the twin's rows go into the same buffer and are
    // decoded against the landscape anchors.
    if (in != square || out != m_output_shape) {
        ZYK_LOG(get_logger(), severity_level::warning)
            << "The face detector's portrait network takes " << in.width << " x " << in.height << " x "
            << in.channels << " and gives " << out.element_count() << " values, not " << square.width << " x "
            << square.height << " x " << square.channels << " and " << m_output_shape.element_count()
            << ": portrait frames are looked at whole";
        return false;
    }
    const auto pixels = static_cast<std::size_t>(in.width * in.height);
    // Grows the buffers but never shrinks them, as the landscape network goes on using them. For
    // 128 x 72 and 128 x 128 inputs, m_input grows from 27648 to 49152 floats.
    m_input.resize(std::max(m_input.size(), pixels * 3), 0.0f);
    m_scratch.resize(std::max(m_scratch.size(), pixels * 7), 0);
    return true;
}

// Networks run on the processing thread, one frame at a time.
constinit const feature_rule face_detector_nn::rule = feature_rule::of<face_detector_nn>({
    .name = "face_detector_nnTFL",
    .run_mode = run_mode::heavy,
    .on_processing_thread = true,
});

} // namespace zyk::features
