/*
 * Follows several faces from frame to frame by switching between searching (states 0 to 2) and
 * tracking (state 3). Detection fills the next free shape slot, and tracking refines the shapes,
 * removes lost faces and rewrites the caller's boxes. The first face_count entries of shapes and
 * results are the live faces, and the same index refers to the same face in both and in the boxes.
 * Scanning works against a millisecond budget and may stretch over several frames, so settings
 * that change what is scanned restart it. The classifier has to be loaded by configure before any
 * face can be stored.
 */
#include <zyk/ftk_engine/ftk_context.hpp>

#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

std::int64_t clock_ms()
{
    return zyk::monotonic_count<std::chrono::milliseconds>();
}

// A further face needs a higher score than the first: a score of 7 starts tracking when there is
// no face, but is refused once one is present.
constexpr float first_face_score = 5.0F;
constexpr float next_face_score = 10.0F;

} // namespace

FTKContext::FTKContext(int thread_count)
    : cascador(thread_count)
{
}

FTKContext::~FTKContext()
{
    results.clear();
    shapes.clear();
}

void FTKContext::configure(std::int64_t frame_width, std::int64_t frame_height, const std::string& classifier_path,
                           const std::string& data_folder)
{
    width = frame_width;
    height = frame_height;
    detector.init(frame_width, frame_height);
    // Loading may throw, and the state fields below are set only after it succeeds.
    cascador.LoadClassifier(classifier_path, data_folder);
    state = 2;
    unit = 1.0F;
    no_face = 1;
    restart_scan();
}

const lbf::LbfClassifier& FTKContext::classifier() const
{
    if (!cascador.classifier()) {
        ZYK_THROW(std::logic_error, "The tracking context has no classifier yet");
    }
    return *cascador.classifier();
}

void FTKContext::restart_scan()
{
    // The scan and its accumulated time are dropped together; otherwise the next completed scan
    // would enter the history with time spent on the abandoned one.
    detector.abandon_scan();
    scan_time_ms = 0;
}

void FTKContext::reset()
{
    // Only the live count falls to 0. The stores keep their size, and rotation and scan history
    // survive the reset.
    face_count = 0;
    cascador.ClearMotion(0);
    state = 2;
    unit = 1.0F;
    no_face = 1;
    restart_scan();
}

bool FTKContext::set_rotation(int degrees)
{
    // An unchanged rotation returns early, so repeating the call does not throw away a scan in
    // progress.
    if (degrees == rotation) {
        return false;
    }
    rotation = degrees;
    cascador.SetRotation(degrees);
    // The detector counts quarter turns: 90 gives 1 and 270 gives 3, and integer division drops
    // any remainder.
    detector.orientation = degrees / 90;
    restart_scan();
    return true;
}

void FTKContext::set_mode_flag(bool value)
{
    video_mode = value;
    detector.full_frame = value;
    restart_scan();
}

unsigned FTKContext::set_rate_step(unsigned rate)
{
    unsigned step = 30;
    // Rounds up to the next multiple of 5, with 30 as the ceiling: 0 gives 5, 12 gives 15 and 26
    // or more gives 30. The step is only returned; what changes here is that the tree statistics
    // are cleared and the scan restarts.
    for (const unsigned limit : {5U, 10U, 15U, 20U, 25U}) {
        if (rate <= limit) {
            step = limit;
            break;
        }
    }
    detector.tree_stats.clear();
    restart_scan();
    return step;
}

void FTKContext::resize_stores(std::size_t n)
{
    // Both stores change size together to keep their indices matched. Growing needs the classifier
    // for the shape dimensions, so it throws before configure.
    if (shapes.size() < n) {
        const auto& c = classifier();
        const lbf::ShapeModel fresh(static_cast<std::size_t>(c.latents_n), static_cast<std::size_t>(c.landmark_n));
        shapes.resize(n, fresh);
        results.resize(n, fresh);
    } else if (shapes.size() > n) {
        shapes.resize(n);
        results.resize(n);
    }
    // Fewer boxes than faces cuts off the last ones: with 3 faces and 1 box, only face 0 stays.
    if (face_count > n) {
        face_count = static_cast<std::uint32_t>(n);
        cascador.ClearMotion(n);
    }
}

void FTKContext::process_frame(const std::uint8_t* plane, ftk_face_box* boxes, int box_count)
{
    const auto now = clock_ms();
    const auto n = static_cast<std::size_t>(std::max(box_count, 0));
    resize_stores(n);
    if (state >= 0 && state <= 2) {
        detection_step(plane, boxes, box_count, 0);
        reserved = 0;
        unit = 1.0F;
        if (face_count == 0) {
            state = 2;
            no_face = 1;
            return;
        }
        state = 3;
        no_face = 0;
        restart_scan();
        // Tracking runs in the same frame as the detection, so a newly found face already has
        // landmarks and a box when the call returns.
        tracking_step(plane, boxes, box_count);
    } else if (state == 3) {
        tracking_step(plane, boxes, box_count);
        // Spare slots are filled only after tracking, when the boxes are current for the overlap
        // test. A face added here gets its box from the next frame's tracking.
        if (face_count > 0 && face_count < n) {
            detection_step(plane, boxes, box_count, clock_ms() - now);
        }
    } else {
        return;
    }
    if (face_count == 0) {
        state = 2;
        reserved = 0;
        unit = 1.0F;
        no_face = 1;
        restart_scan();
    }
}

void FTKContext::detection_step(const std::uint8_t* plane, ftk_face_box* boxes, int box_count,
                                std::int64_t elapsed_ms)
{
    // Aims to spread a full scan over about 20 calls: a history sum of 1600 averages 200 ms, which
    // gives 200 / 20 + 1 = 11 ms. While the oldest history entry is 0, the budget is 16 ms.
    std::int64_t budget = scan_history.front() != 0 ? (scan_history_sum / 8) / 20 + 1 : 16;
    if (video_mode && elapsed_ms == 0) {
        budget = face_count > 0 ? 100 : 0;
    }
    scan_budget_ms = budget;
    auto t0 = clock_ms();
    detect_faces(plane, boxes, box_count, budget);
    auto spent = clock_ms() - t0;
    scan_time_ms += spent;
    // An unfinished scan leaves its time in scan_time_ms, where later calls add to it, so the
    // history records whole scans only.
    if (detector.scan_interrupted()) {
        return;
    }
    // The sum is kept up to date by taking out the oldest entry and adding the newest. The
    // rotation moves the oldest to the back, where it is overwritten.
    scan_history_sum -= scan_history.front();
    std::rotate(scan_history.begin(), scan_history.begin() + 1, scan_history.end());
    scan_history.back() = static_cast<std::int32_t>(std::clamp<std::int64_t>(scan_time_ms, 0, INT32_MAX));
    scan_history_sum += scan_history.back();
    scan_time_ms = 0;
    // Budget left after a completed scan goes into starting the next one, whose time counts from
    // zero.
    const auto left = budget - spent;
    if (left > 0) {
        t0 = clock_ms();
        detect_faces(plane, boxes, box_count, left);
        scan_time_ms += clock_ms() - t0;
    }
}

void FTKContext::detect_faces(const std::uint8_t* plane, ftk_face_box* boxes, int box_count, std::int64_t budget_ms)
{
    const auto n = static_cast<std::size_t>(std::max(box_count, 0));
    if (face_count >= n || !detect_new_faces) {
        return;
    }
    std::vector<ftk_detection> tracked;
    for (std::size_t i = 0; i < face_count && boxes != nullptr; ++i) {
        const auto& box = boxes[i];
        // The first box that is not valid ends the list, so later boxes are not passed to the
        // detector.
        if (box.valid == 0) {
            break;
        }
        tracked.push_back({static_cast<std::int32_t>(box.x0), static_cast<std::int32_t>(box.y0),
                           static_cast<std::int32_t>(std::abs(box.x1 - box.x0)), 0.0F});
    }
    const auto found = detector.detect(min_face_size, max_face_size, plane, n, tracked, budget_ms);
    for (const auto& d : found) {
        add_face(d.x, d.y, d.size, d.size, d.score, boxes, box_count, nullptr, 0);
    }
}

bool FTKContext::add_face(int x, int y, int w, int h, float score, const ftk_face_box* boxes, int box_count,
                          const ftk_face_prior* prior, int prior_kind)
{
    const auto n = static_cast<std::size_t>(std::max(box_count, 0));
    if (face_count >= n) {
        return false;
    }
    // In 64 bits: two sides near INT_MAX must not overflow.
    const std::int64_t size = (static_cast<std::int64_t>(w) + static_cast<std::int64_t>(h)) / 2;
    const float side = static_cast<float>(size);
    // The overlap test uses a square 10% larger about the same centre: x 100 with side 200 becomes
    // 90 to 310. The shape itself is initialised from the unenlarged square.
    const auto cx = static_cast<std::int64_t>(static_cast<float>(x) - 0.05F * side);
    const auto cy = static_cast<std::int64_t>(static_cast<float>(y) - 0.05F * side);
    const auto r = static_cast<std::int64_t>(1.1F * side);
    if (face_count > 0 && boxes != nullptr) {
        for (std::size_t i = 0; i < face_count && i < n; ++i) {
            const auto& box = boxes[i];
            if (box.valid == 0) {
                continue;
            }
            const auto tx = static_cast<std::int64_t>(box.x0);
            const auto ty = static_cast<std::int64_t>(box.y0);
            const auto s = static_cast<std::int64_t>(box.x1 - box.x0);
            const auto ox = std::min(tx + s, cx + r) - std::max(tx, cx);
            const auto oy = std::min(ty + s, cy + r) - std::max(ty, cy);
            // Separate squares give negative extents. Each is clamped before multiplying, since
            // two negatives would yield a positive area.
            const double inter = static_cast<double>(std::max<std::int64_t>(ox, 0) * std::max<std::int64_t>(oy, 0));
            const double uni = static_cast<double>(s * s + r * r) - inter;
            // Overlap is intersection over union. Two squares of side 220 shifted by 180 share 40
            // x 220 = 8800 of 88000, exactly 0.1, and count as the same face.
            if (inter / uni >= 0.1) {
                return false;
            }
        }
    }
    if (size <= 0 || score < (face_count == 0 ? first_face_score : next_face_score)) {
        return false;
    }
    // A face can be added from outside before any frame has sized the stores.
    if (shapes.size() < face_count + 1) {
        resize_stores(n);
    }
    cascador.InitShape(static_cast<float>(x), static_cast<float>(y), side, side, shapes[face_count], prior,
                       prior_kind);
    ++face_count;
    return true;
}

void FTKContext::tracking_step(const std::uint8_t* plane, ftk_face_box* boxes, int box_count)
{
    const auto n = static_cast<std::size_t>(std::max(box_count, 0));
    lbf::ImgDirect frame{plane};
    const auto hypotheses = cascador.PredictWithMotion(frame, shapes, face_count);
    const auto lost = lbf::combine_hypotheses(cascador.first_model_stage(), hypotheses, shapes, results);
    // Walking the list from its end keeps a lost face from being swapped into a freed slot. With
    // four faces and slots 1 and 3 lost, 3 is dropped first, then 1 trades places with 2, leaving
    // the old faces 0 and 2. A face's index can therefore change between frames.
    for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
        const auto slot = *it;
        const auto last = static_cast<std::size_t>(face_count) - 1;
        if (slot != last) {
            std::swap(shapes[slot], shapes[last]);
            std::swap(results[slot], results[last]);
            if (boxes != nullptr && last < n) {
                std::swap(boxes[slot], boxes[last]);
            }
        }
        --face_count;
    }
    if (boxes != nullptr) {
        for (std::size_t i = face_count; i < n; ++i) {
            boxes[i] = ftk_face_box{};
        }
    }
    // After a loss a slot may hold a different face, so motion is cleared instead of being carried
    // over to it.
    if (!lost.empty()) {
        cascador.ClearMotion(0);
    }
    for (std::size_t i = 0; i < face_count && boxes != nullptr && i < n; ++i) {
        std::array<int, 4> box{0, 0, 0, 0};
        lbf::face_box_from_landmarks(results[i].landmarks, box);
        const auto x = static_cast<float>(box[0]);
        const auto y = static_cast<float>(box[1]);
        const auto side = static_cast<float>(box[2]);
        // Corners run from the top left through top right and bottom right to bottom left: x 10, y
        // 20, side 100 gives (10, 20), (110, 20), (110, 120), (10, 120).
        boxes[i] = ftk_face_box{1, x, y, x + side, y, x + side, y + side, x, y + side};
    }
}

void FTKContext::get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose,
                             int* latent_count, float* latents, int* vertex_count, float** vertices, int* uv_count,
                             float** uvs, int* triangle_count, int** triangles) const
{
    // An index without a live face leaves every output untouched, counts included, so the caller
    // cannot rely on them being zeroed.
    if (face < 0 || static_cast<std::uint32_t>(face) >= face_count) {
        return;
    }
    const auto& result = results[static_cast<std::size_t>(face)];
    if (landmarks != nullptr) {
        std::copy(result.landmarks.begin(), result.landmarks.end(), landmarks);
    }
    if (landmark_count != nullptr) {
        *landmark_count = static_cast<int>(result.landmarks.size() / 2);
    }
    const auto* stage = cascador.first_model_stage();
    const auto& p = result.params;
    if (pose != nullptr && stage != nullptr && p.size() >= 7) {
        // The block holds 12 pose floats followed by 32 matrix floats. Of the key points, the
        // first two become the origin and the next 16 are copied separately.
        const auto block = stage->model->model->PoseBlock({p[0], p[1], p[2], p[3]}, p[4], p[5], std::log(p[6]));
        pose->valid = 1;
        std::copy_n(block.begin(), 12, pose->pose);
        pose->origin[0] = result.key_points[0];
        pose->origin[1] = result.key_points[1];
        std::copy_n(block.begin() + 12, 32, pose->matrices);
        std::copy_n(result.key_points.begin() + 2, 16, pose->key_points);
    }
    if (vertices != nullptr && stage != nullptr) {
        const auto& model = *stage->model->model;
        // Fit parameters are scattered into the model's own order through the target and source
        // index pairs. Model parameters without a pair stay 0, and pairs out of range are skipped.
        std::vector<float> model_params(model.ParameterCount(), 0.0F);
        for (std::size_t k = 0; k < stage->input_target.size(); ++k) {
            const auto target = static_cast<std::size_t>(stage->input_target[k]);
            const auto source = static_cast<std::size_t>(stage->input_source[k]);
            if (target < model_params.size() && source < p.size()) {
                model_params[target] = p[source];
            }
        }
        model.ExportMesh(model_params, vertex_count, vertices, uv_count, uvs, triangle_count, triangles);
    }
    // Unlike the landmark count, the latent count is written only when a latent buffer is given.
    if (latents != nullptr) {
        std::copy(p.begin(), p.end(), latents);
        if (latent_count != nullptr) {
            *latent_count = static_cast<int>(p.size());
        }
    }
}
