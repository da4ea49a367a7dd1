/*
 * Follows faces by running a landmark network on a crop round their last landmarks, and fits a
 * head model to the points. In a frame, following comes first: it sets up network and camera,
 * reruns the tracked slots, drops faces whose look changed and refreshes what the slots remember.
 * Starting then projects the priors' faces, checks them with the network, gives them slots and
 * writes the result. Both halves share the slots: empty landmarks mean that no face is tracked
 * there, while look, last box and reach outlive a loss, so that a returning person gets her slot
 * back.
 */
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/algorithms/nearest_pairs.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/ftk_engine/face_mock.hpp>
#include <zyk/ftk_engine/head_model.hpp>
#include <zyk/ftk_engine/head_model_folder.hpp>
#include <zyk/ftk_engine/solver.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <optional>
#include <stdexcept>

namespace zyk::features {

namespace {

// Compared with a strict less-than, so a face that scores exactly 0.5 is kept.
constexpr float lost_face_score = 0.5f;

nn::helpers::landmarks to_points(const std::vector<float>& values)
{
    // Reads x and y in turn; an odd last value is dropped by the division.
    nn::helpers::landmarks points(values.size() / 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {values[2 * i], values[2 * i + 1]};
    }
    return points;
}

void from_points(const nn::helpers::landmarks& points, std::vector<float>& values)
{
    values.resize(2 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        values[2 * i] = points[i].x;
        values[2 * i + 1] = points[i].y;
    }
}

std::size_t product(const nn::tensor_shape& s)
{
    // A negative element count becomes 0, where the bare cast would ask for an enormous buffer.
    return static_cast<std::size_t>(std::max<std::int64_t>(s.element_count(), 0));
}

severity_logger& landmark_logger()
{
    static severity_logger logger = make_severity_logger("landmark_detector_nnTFL");
    return logger;
}

face_box face_box_of(const ftk_face_box& b)
{
    return face_box{b.valid, b.x0, b.y0, b.x1, b.y1, b.x2, b.y2, b.x3, b.y3};
}

// What a slot remembers of its person once she has been lost too long.
void forget_person(tracked_face& face)
{
    // An empty look and a missing last_seen mark a slot that remembers no one, so any new face may
    // take it. The -1 in frames_new stops that counter and keeps return_to_own_slots from treating
    // the slot as a recent track.
    face.look.clear();
    face.last_seen.reset();
    face.velocity = {};
    face.reach.clear();
    face.frames_new = -1;
}

bool boxes_touch(const rect& r, const rect& o)
{
    // The sums are made in 64 bits, so boxes near the integer limit cannot overflow. Boxes that
    // share only an edge do not touch: one from x = 0 with width 10 and one starting at x = 10 are
    // apart.
    return !(std::int64_t{r.x} + r.width <= o.x || std::int64_t{o.x} + o.width <= r.x
        || std::int64_t{r.y} + r.height <= o.y || std::int64_t{o.y} + o.height <= r.y);
}

// Which tracked faces have another near: a face whose box (of its
// landmarks) touches theirs, or a person lost where she touched it, who may
// be behind it.
std::vector<bool> faces_near(const std::vector<tracked_face>& faces)
{
    std::vector<bool> near(faces.size(), false);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (faces[i].landmarks.empty()) {
            continue;
        }
        const rect at = nn::helpers::points_bounding_rect(to_points(faces[i].landmarks));
        for (std::size_t j = 0; j < faces.size() && !near[i]; ++j) {
            const tracked_face& other = faces[j];
            if (j == i) {
                continue;
            }
            if (!other.landmarks.empty()) {
                near[i] = boxes_touch(at, nn::helpers::points_bounding_rect(to_points(other.landmarks)));
            } else if (!other.look.empty() && other.last_seen) {
                // The last box of a lost person counts until forget_person clears it.
                near[i] = boxes_touch(at, *other.last_seen);
            }
        }
    }
    return near;
}

void reset_face(tracked_face& face)
{
    // Only the tracking goes; look, last_seen, velocity, reach and the frame counters stay for
    // recognising the person later. The smoother starts afresh, or the next face in this slot
    // would be pulled toward the old points.
    face.landmarks.clear();
    face.latents.clear();
    face.start.clear();
    face.landmark_mesh.reset();
    face.crop.reset();
    face.held = false;
    ftk_track_state_reset(face.smoother);
}

constexpr std::size_t nose_tip = 30;

// The distance from the nose tip to the nearer eye's middle.
float nose_to_eye(const nn::helpers::landmarks& points)
{
    // Averages the six points of one eye group, starting at 36 or 42, so the points must reach at
    // least index 47; both callers check for the full landmark count first.
    const auto middle = [&](std::size_t from) {
        point2d m{};
        for (std::size_t k = from; k < from + 6; ++k) {
            m.x += points[k].x / 6.0f;
            m.y += points[k].y / 6.0f;
        }
        return std::hypot(m.x - points[nose_tip].x, m.y - points[nose_tip].y);
    };
    return std::min(middle(36), middle(42));
}

// How far from the nose tip each landmark may lie, in the units of
// face_reach, before it is held in: reach_slack of the face's largest reach
// beyond the reach it learnt (the points round the nose lie near the tip,
// and their pixel of noise is a large share of their reach).
std::vector<float> reach_allowed(const std::vector<float>& learnt)
{
    // The slack is one amount for the whole face, not a factor per point. Were reach_slack 1.5 and
    // the largest reach 2, a point that learnt 0.2 might go out to 1.2, where scaling its own
    // reach would stop it at 0.3.
    const float largest = learnt.empty() ? 0.0f : *std::max_element(learnt.begin(), learnt.end());
    std::vector<float> allowed(learnt.size());
    for (std::size_t k = 0; k < learnt.size(); ++k) {
        allowed[k] = learnt[k] + (reach_slack - 1.0f) * largest;
    }
    return allowed;
}

} // namespace

// Measures the landmarks' distances from the nose tip in units of the nose-to-eye distance, so a
// face twice as large in the picture has the same reach. Too few points, or a nose tip lying on an
// eye's middle, give an empty list, which callers notice by its size.
std::vector<float> face_reach(const std::vector<float>& landmarks)
{
    if (landmarks.size() < 2 * landmark_count) {
        return {};
    }
    const nn::helpers::landmarks points = to_points(landmarks);
    const float unit = nose_to_eye(points);
    if (!(unit > 0.0f)) {
        return {};
    }
    std::vector<float> reach(landmark_count);
    for (std::size_t k = 0; k < landmark_count; ++k) {
        reach[k] = std::hypot(points[k].x - points[nose_tip].x, points[k].y - points[nose_tip].y) / unit;
    }
    return reach;
}

// Builds the crop from a copy of the landmarks, so points pulled in here change where the network
// looks but not the stored face. It then returns the crop of earlier frames if the new one hardly
// differs, which keeps the network's input steady while a face is still.
transformation tracked_face_crop(tracked_face& face, std::uint32_t side, bool held)
{
    nn::helpers::landmarks points = to_points(face.landmarks);
    if (held && face.reach.size() == landmark_count && points.size() == landmark_count) {
        const float unit = nose_to_eye(points);
        const point2d tip = points[nose_tip];
        const std::vector<float> allowed = reach_allowed(face.reach);
        for (std::size_t k = 0; k < landmark_count; ++k) {
            const float most = allowed[k] * unit;
            const float d = std::hypot(points[k].x - tip.x, points[k].y - tip.y);
            // A point too far out moves along its line to the tip until it is at the limit: an
            // offset of (30, 40) has length 50, and with a limit of 40 becomes (24, 32). One
            // landmark that slid onto a neighbour's face thus cannot widen the crop without bound.
            if (d > most && d > 0.0f) {
                points[k].x = tip.x + (points[k].x - tip.x) * most / d;
                points[k].y = tip.y + (points[k].y - tip.y) * most / d;
            }
        }
    }
    const transformation wanted = nn::helpers::face_alignment_transform(points, side, landmark_crop_margins);
    if (face.crop) {
        // The crops' corners in the landmark frame.
        const transformation held_back = face.crop->inverse();
        const transformation wanted_back = wanted.inverse();
        const auto apart = [](point2d a, point2d b) { return std::hypot(a.x - b.x, a.y - b.y); };
        const auto s = static_cast<float>(side);
        const std::array<point2d, 4> corners{{{0.0f, 0.0f}, {0.0f, s}, {s, s}, {s, 0.0f}}};
        // Two neighbouring corners of the held crop give its side length in the landmark frame, so
        // the tolerance below grows with the face.
        const float crop_side = apart(held_back.transform_point(corners[0]), held_back.transform_point(corners[3]));
        float moved = 0.0f;
        for (const point2d c : corners) {
            moved = std::max(moved, apart(held_back.transform_point(c), wanted_back.transform_point(c)));
        }
        // The comparison is with the crop in use, not with the one wanted last frame, so a slow
        // drift adds up until it passes the limit. Were crop_hold 0.05, a crop 200 pixels wide
        // would stay until a corner had moved more than 10 pixels.
        if (moved <= crop_hold * crop_side) {
            return *face.crop;
        }
    }
    face.crop = wanted;
    return wanted;
}

// Tells which landmark each point of a network output belongs to. The four tables hold 42, 20, 11
// and 11 indices and together cover 0 to 67, with some in two tables. They are built once, on
// first use; an output number above 3 throws from at().
const std::vector<std::int32_t>& landmark_table(std::size_t output)
{
    static const std::array<std::vector<std::int32_t>, 4> tables = [] {
        std::array<std::vector<std::int32_t>, 4> t;
        for (std::int32_t i = 0; i <= 36; ++i) {
            t[0].push_back(i);
        }
        // These corner points also come in the later tables, whose values replace the ones from
        // this output when the outputs are copied in order.
        t[0].insert(t[0].end(), {39, 42, 45, 48, 54});
        for (std::int32_t i = 48; i <= 67; ++i) {
            t[1].push_back(i);
        }
        for (std::int32_t i = 17; i <= 21; ++i) {
            t[2].push_back(i);
        }
        for (std::int32_t i = 36; i <= 41; ++i) {
            t[2].push_back(i);
        }
        for (std::int32_t i = 22; i <= 26; ++i) {
            t[3].push_back(i);
        }
        for (std::int32_t i = 42; i <= 47; ++i) {
            t[3].push_back(i);
        }
        return t;
    }();
    return tables.at(output);
}

head_model_holder::head_model_holder(std::shared_ptr<const lbf::HeadModel> head,
    std::vector<std::int32_t> landmark_vertices_, ftk_edge_topology topology)
    : head_model(std::move(head))
    , landmark_vertices(std::move(landmark_vertices_))
    , edge_topology(std::move(topology))
{
}

void head_model_paths(head_model_holder& holder, const std::string& folder_path)
{
    ftk_head_model_folder folder = ftk_load_head_model_folder(folder_path);
    // The whole holder is replaced, so a camera and meshes built for an earlier model go too, and
    // update_camera has to run before anything is projected.
    holder = head_model_holder(std::move(folder.head), std::move(folder.landmark_vertices), std::move(folder.topology));
}

head_model_holder head_model_holder::load(const std::string& resource)
{
    // An empty folder path would turn the file names into paths at the root.
    const std::string folder = resource_manager::instance().find(resource, false).path();
    if (folder.empty()) {
        ZYK_THROW_DOMAIN("landmark_detector_nnTFL", "The head-model folder \"" << resource << "\" was not found");
    }
    head_model_holder holder(nullptr, {}, {});
    head_model_paths(holder, folder);
    return holder;
}

// Rebuilds the camera and all that depends on it, but only when the frame size or field of view
// changed, so calling it for each frame costs little. The camera model comes before the two meshes
// because both are built from it.
void head_model_holder::update_camera(std::uint64_t width, std::uint64_t height, float fov)
{
    if (camera && camera->width == width && camera->height == height && camera_fov == fov) {
        return;
    }
    ZYK_ASSERT(head_model != nullptr);
    camera_fov = fov;
    // The longer side: 640 for a frame of 480 x 640, whichever way it is turned.
    camera_size = static_cast<float>(std::max(width, height));
    camera = std::make_unique<ftk_camera_record>(ftk_camera_record{width, height, camera_fov});
    camera_model = std::make_unique<ftk_camera_model>(ftk_camera_model_create(
        head_model, static_cast<int>(width), static_cast<int>(height), camera_fov, landmark_vertices));
    full_mesh = std::make_unique<ftk_face_mesh>(ftk_build_full_mesh_view(*camera_model));
    landmark_mesh = std::make_unique<ftk_face_mesh>(ftk_build_face_mesh(*camera_model, landmark_vertices));
}

// Turns latents into landmark coordinates: the first six values are the pose, the rest go to the
// mesh as they are. The landmark mesh exists only after update_camera, so a call before that fails
// the assertion.
std::vector<float> head_model_holder::project_landmarks(std::span<const float> latents) const
{
    ZYK_ASSERT(landmark_mesh != nullptr);
    ZYK_ASSERT(latents.size() >= 6);
    return ftk_project_mesh_view(*landmark_mesh, pose_record_from_latents(latents), latents.subspan(6));
}

std::unique_ptr<landmark_detector_state> make_landmark_detector_state(const std::string& model_folder)
{
    static_cast<void>(resource_manager::instance());
    std::optional<head_model_holder> model;
    try {
        model.emplace(head_model_holder::load(model_folder));
    } catch (const std::exception& e) {
        // Without its head model the stage has nothing to fit: it keeps no
        // network and leaves every frame alone.
        ZYK_LOG(landmark_logger(), severity_level::warning)
            << "The head model " << model_folder << " is not available: " << e.what();
        // Both networks are null here, which makes following and starting return at once.
        return std::make_unique<landmark_detector_state>(nullptr, nullptr, head_model_holder(nullptr, {}, {}));
    }
    // Both networks are loaded up front, so a change of the video option later only has to pick
    // the other one.
    std::shared_ptr<nn::runner> runner_128 = nn::load_runner("flow/landmarks_128.tflite", "TFLLandmarks128", landmark_logger());
    std::shared_ptr<nn::runner> runner_224 = nn::load_runner("flow/landmarks_224.tflite", "TFLLandmarks224", landmark_logger());
    return std::make_unique<landmark_detector_state>(std::move(runner_128), std::move(runner_224), std::move(*model));
}

// Picks the mesh to fit a face with: her own, which carries the contour points of her last fit, if
// it was built for the present camera, else the shared one. After a frame turns from 480 x 640 to
// 640 x 480 her old mesh no longer matches, and the shared one serves until the next tracking fit
// builds another.
const ftk_face_mesh& head_model_holder::landmark_mesh_of(const tracked_face& face) const
{
    ZYK_ASSERT(landmark_mesh != nullptr);
    const ftk_face_mesh* own = face.landmark_mesh.get();
    if (own != nullptr && own->width == landmark_mesh->width && own->height == landmark_mesh->height
        && own->fov == landmark_mesh->fov) {
        return *own;
    }
    return *landmark_mesh;
}

input_size_record landmark_input_size(std::int32_t network_kind)
{
    // The last value is the pixel count, 128 * 128 = 16384 or 224 * 224 = 50176. The sizes have to
    // agree with the network that ftk_landmark_stage_apply chose for the same kind, or
    // call_landmark_network rejects the crop.
    return network_kind == 1 ? input_size_record{128, 128, 3, 16384} : input_size_record{224, 224, 3, 50176};
}

// Chooses the network for the video option and sizes the buffers to its tensors. It does nothing
// while the kind stays the same, unless forced, as for a state just made.
void ftk_landmark_stage_apply(landmark_detector_state& state, const options_storage& options, bool force)
{
    const std::int32_t wanted = options.video_processing.load() ? 2 : 1;
    if (state.network_kind == wanted && !force) {
        return;
    }
    state.network_kind = wanted;
    state.network = wanted == 2 ? state.network_224 : state.network_128;
    // A change of network drops the tracked faces together with the persons the slots remember.
    state.faces.clear();
    const auto shape_of = [&](bool input, std::size_t i) {
        if (!state.network) {
            return nn::tensor_shape{};
        }
        return input ? state.network->get_input_shape(i) : state.network->get_output_shape(i);
    };
    state.input_shape = shape_of(true, 0);
    state.input_buffer.resize(product(state.input_shape));
    // Seven bytes per pixel, the amount run_landmark_network asks for before it cuts a crop: 7 *
    // 128 * 128 = 114688 for the small network.
    state.crop_buffer.resize(7 * static_cast<std::size_t>(state.input_shape.height * state.input_shape.width));
    for (std::size_t i = 0; i < landmark_output_count; ++i) {
        state.output_shapes[i] = shape_of(false, i);
        state.output_buffers[i].resize(product(state.output_shapes[i]), 0.0f);
    }
}

// Turns a prior, given relative to its own crop, into pose latents relative to the whole landmark
// frame. Rotation is copied; scale and shift are converted through the place of the crop's input
// rectangle in that frame.
std::vector<float> prior_to_latents(const full_image_t& image, const prior_record& prior)
{
    const rect frame = frame_rect_of(image, coordinate_frame::landmark);
    const auto W = static_cast<std::uint32_t>(frame.width);
    const auto H = static_cast<std::uint32_t>(frame.height);
    const std::uint32_t M = std::max(W, H);
    // The crop maps the picture's upright frame into the network input.
    const transformation A = prior.crop.inverse() * from_upright(image, coordinate_frame::landmark);
    // Transformation products apply the left factor first: out of the crop into the upright
    // picture, then into the landmark frame.
    const rect r = A.transform_rect(prior.input_rect);
    const float w = static_cast<float>(r.x + r.width) - static_cast<float>(r.x);
    // The scale becomes a share of the frame's longer side: a prior scale of 1 in a box 240 pixels
    // wide, in a frame of 480 x 640, gives 240 / 640 = 0.375.
    const float s = prior.scale * w / static_cast<float>(M);
    const double half = 0.5 * static_cast<double>(w);
    const double denominator = static_cast<double>(M) * static_cast<double>(s);
    // Shifts count from the frame's middle in halves of the scaled box. With that same box and a
    // prior tx of 0, r.x = 120 puts the box in the middle and gives 0, while r.x = 180 gives 60 *
    // 2 / 240 = 0.5.
    const double tx = (static_cast<double>(prior.tx) * half * static_cast<double>(prior.scale) + r.x + half
                          - static_cast<double>(W / 2))
        * 2.0 / denominator;
    // The signs of r.y and half are turned round, as this axis points up while picture rows run
    // down: a box 60 pixels below the middle gives -0.5 in the example above.
    const double ty = (static_cast<double>(prior.ty) * half * static_cast<double>(prior.scale) - r.y - half
                          + static_cast<double>(H / 2))
        * 2.0 / denominator;
    // The values past the six of the pose stay zero, which is where the first fit starts from.
    std::vector<float> latents(latent_count, 0.0f);
    latents[0] = prior.pitch;
    latents[1] = prior.yaw;
    latents[2] = prior.roll;
    latents[3] = static_cast<float>(tx);
    latents[4] = static_cast<float>(ty);
    latents[5] = s;
    return latents;
}

// Puts the frame's priors into slots as faces whose landmarks are only projected from the head
// model; the network has yet to confirm them. The returned flags mark the slots filled here, and
// stay all false without a prior result.
std::vector<bool> start_tracked_faces(std::vector<tracked_face>& faces, const frame_data& frame,
    const head_model_holder& model, const options_storage& options)
{
    const auto* priors = frame.find_event<ftk_prior_result>();
    if (priors == nullptr) {
        return std::vector<bool>(faces.size(), false);
    }
    // Lowering max_faces drops the last slots with whoever is in them.
    faces.resize(options.max_faces.load());
    std::vector<bool> started(faces.size(), false);
    const auto& image = frame.get_event<full_image_t>();
    // Clears the tracking but leaves look, last_seen, velocity and reach alone, since
    // place_started_faces needs them to tell whose slot this is. Empty latents make the result
    // step use face.start for a first fit.
    const auto start = [&](tracked_face& face, const prior_record& record) {
        face.latents.clear();
        face.landmark_mesh.reset();
        face.crop.reset();
        face.held = false;
        face.start = prior_to_latents(image, record);
        face.landmarks = model.project_landmarks(face.start);
        ftk_track_state_reset(face.smoother);
    };
    // A face that moved is started again in its own slot.
    std::vector<const prior_record*> new_faces;
    for (const prior_record& record : priors->records) {
        const auto slot = static_cast<std::size_t>(record.track);
        // A slot is restarted once per frame. If two records name track 1, the first restarts slot
        // 1 and the second is treated as a new face, as is a record with a negative or too large
        // track.
        if (record.track >= 0 && slot < faces.size() && !started[slot]) {
            start(faces[slot], record);
            started[slot] = true;
        } else {
            new_faces.push_back(&record);
        }
    }
    auto next = new_faces.begin();
    for (std::size_t i = 0; i < faces.size() && next != new_faces.end(); ++i) {
        // Slots started above already have landmarks, so they are not taken twice. Records left
        // when no slot is empty are dropped.
        if (faces[i].landmarks.empty()) {
            start(faces[i], **next);
            started[i] = true;
            ++next;
        }
    }
    return started;
}

// Replaces the landmarks of tracked faces with what the network finds in a crop round them, or
// resets the slot when it finds no face. With `only` given, just the marked slots are run, and a
// slot past its end counts as unmarked.
void run_landmark_network(std::vector<tracked_face>& faces, const frame_data& frame, const input_size_record& size,
    std::vector<std::uint8_t>& crop_buffer, const landmark_network_call& network, const std::vector<bool>* only)
{
    const std::int32_t N = size.width;
    const auto side = static_cast<std::size_t>(N);
    if (crop_buffer.size() < 7 * side * side) {
        ZYK_THROW(std::logic_error, "The crop buffer holds " << crop_buffer.size() << " bytes, a crop of " << N
                                                             << " pixels needs " << 7 * side * side);
    }
    const auto& image = frame.get_event<full_image_t>();
    const transformation to_frame = from_upright(image, coordinate_frame::landmark);
    // Worked out before any slot changes, so the outcome does not depend on the order in which the
    // faces are run.
    const std::vector<bool> near = faces_near(faces);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        tracked_face& face = faces[i];
        if (face.landmarks.empty() || (only != nullptr && !(i < only->size() && (*only)[i]))) {
            continue;
        }
        const transformation C = tracked_face_crop(face, static_cast<std::uint32_t>(N), near[i] || face.held);
        // Left factor first again: a picture point goes into the landmark frame and from there
        // into the crop.
        const nn::helpers::input_transform sampling{to_frame * C, rect{0, 0, N, N}};
        const cv::Mat crop = nn::helpers::crop_to_input_mean_outside(image, crop_buffer.data(), N, N, sampling);
        const landmark_outputs outputs = network(crop);
        // One buffer serves all faces of the loop; clearing it keeps one face's pixels out of the
        // next crop.
        std::fill(crop_buffer.begin(), crop_buffer.end(), std::uint8_t{0});

        if (outputs[4].empty()) {
            ZYK_THROW(std::runtime_error, "The landmark network gave no face score");
        }
        // A score that is not finite loses the face as a low one does.
        const float score = outputs[4][0];
        if (!std::isfinite(score) || score < lost_face_score) {
            reset_face(face);
            continue;
        }
        face.landmarks.resize(2 * landmark_count, 0.0f);
        // The order matters where tables overlap: landmark 36 is in outputs 0 and 2, and keeps the
        // value from output 2.
        for (std::size_t o = 0; o < 4; ++o) {
            const auto& table = landmark_table(o);
            if (outputs[o].size() < 2 * table.size()) {
                ZYK_THROW(std::runtime_error, "The landmark network's output " << o << " holds " << outputs[o].size()
                                                                               << " values, " << 2 * table.size()
                                                                               << " are needed");
            }
            for (std::size_t k = 0; k < table.size(); ++k) {
                // For output 2 and k = 5 the table gives 36, so values 10 and 11 become landmark
                // values 72 and 73.
                const auto target = static_cast<std::size_t>(table[k]);
                face.landmarks[2 * target] = outputs[o][2 * k];
                face.landmarks[2 * target + 1] = outputs[o][2 * k + 1];
            }
        }
        auto points = to_points(face.landmarks);
        // The network's points are relative to the crop; the inverse brings them back into the
        // landmark frame, where the slots keep them.
        nn::helpers::scale_points(points, C.inverse(), static_cast<float>(N));
        from_points(points, face.landmarks);
        // Points the network gave as not finite (or that left the float range
        // on the way back to the frame) lose the face.
        if (!std::all_of(face.landmarks.begin(), face.landmarks.end(), [](float v) { return std::isfinite(v); })) {
            reset_face(face);
        }
    }
}

// Runs the current network on one crop and collects its five outputs, the last of which is the
// face score. The crop must have the size and type the buffers were made for.
landmark_outputs call_landmark_network(landmark_detector_state& state, const cv::Mat& crop)
{
    ZYK_ASSERT(state.network != nullptr);
    const int rows = static_cast<int>(state.input_shape.height);
    const int cols = static_cast<int>(state.input_shape.width);
    if (crop.rows != rows || crop.cols != cols || crop.type() != CV_8UC3
        || state.input_buffer.size() < static_cast<std::size_t>(rows) * cols * 3) {
        ZYK_THROW(std::logic_error, "A crop of " << crop.cols << " x " << crop.rows << " does not fit the network input "
                                                 << cols << " x " << rows << " x 3");
    }
    cv::Mat input(rows, cols, CV_32FC3, state.input_buffer.data());
    // The matrix above wraps input_buffer and already has the right size and type, so the
    // conversion writes straight into it; otherwise OpenCV would allocate other memory and the
    // network would read old values. Scale 1 and offset 0 keep the pixels at 0 to 255.
    crop.convertTo(input, CV_32F, 1.0, 0.0);
    state.network->push_input(state.input_buffer.data(), state.input_shape).invoke();
    for (std::size_t i = 0; i < landmark_output_count; ++i) {
        state.network->pop_output(state.output_buffers[i].data(), state.output_shapes[i]);
    }
    return state.output_buffers;
}

// Overwrites a face's fit with the one stored in the file that the debug event names. The caller
// sizes data.vertices to the mesh beforehand, as that size is the limit checked here.
void ftk_load_face_json(const frame_data& frame, tracked_face& face, face_data& data)
{
    const auto& info = frame.get_event<ftk_debug_info_t>();
    ftk_face_mock mock = ftk_read_face_mock(info.text);
    // The mock stands in for the fit: it has to fill the same buffers.
    if (mock.landmarks.size() != 2 * landmark_count) {
        ZYK_THROW(std::runtime_error, "The face mock " << info.text << " holds " << mock.landmarks.size()
                                                       << " landmark values, " << 2 * landmark_count << " are needed");
    }
    if (mock.vertices.size() > data.vertices.size()) {
        ZYK_THROW(std::runtime_error, "The face mock " << info.text << " holds " << mock.vertices.size()
                                                       << " vertex values, the mesh has " << data.vertices.size());
    }
    face.latents = std::move(mock.latents);
    face.landmarks = std::move(mock.landmarks);
    data.vertices = std::move(mock.vertices);
}

// Fits the head model to the tracked faces and writes them to the result, face i of the result
// being slot i. A slot without a face keeps its place and is marked by valid = 0, so later slots
// do not move up.
void fill_recognition_result(std::vector<tracked_face>& faces, head_model_holder& model, const frame_data& frame,
    ftk_recognition_result& result, std::int64_t now_us)
{
    const auto& image = frame.get_event<full_image_t>();
    place_result(result, image, coordinate_frame::landmark);
    if (faces.empty()) {
        return;
    }
    result.faces.resize(faces.size());
    const bool mocked = frame.find_event<ftk_debug_info_t>() != nullptr;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        tracked_face& face = faces[i];
        face_data& d = result.faces[i];
        if (face.landmarks.empty()) {
            d.face_rect.valid = 0;
            continue;
        }
        ZYK_ASSERT(model.camera_model != nullptr);
        const ftk_camera_model& camera = *model.camera_model;
        // The face is shown and fitted where its smoothed landmarks are; the
        // next crop follows the network's own.
        std::vector<float> shown = face.landmarks;
        ftk_track_state_update(face.smoother, shown, now_us);
        // Empty latents mean that the face was started since its last fit, so the fit begins from
        // the prior's pose; a face fitted before continues from her last latents below.
        if (face.latents.empty()) {
            std::vector<float> start = face.start;
            start.resize(latent_count, 0.0f);
            face.latents = fit_face_initial(model.landmark_mesh_of(face), camera, model.edge_topology, shown,
                std::move(start), 3.0f, 3, 15.0f, model.camera_fov, model.camera_size);
        } else {
            auto fit = fit_face_tracking(model.landmark_mesh_of(face), camera, model.edge_topology, shown, face.latents,
                10.0f * face.latents[5], 3, 15.0f, model.camera_fov, model.camera_size);
            // Each face keeps its own contour correspondences.
            face.landmark_mesh = std::make_shared<const ftk_face_mesh>(ftk_build_face_mesh(camera, fit.vertices));
            face.latents = std::move(fit.latents);
        }

        const std::size_t vertex_count = camera.mesh.vertex_count();
        // Three coordinates per vertex, two auxiliary values per vertex and three indices per
        // triangle. The last two lists belong to the whole result, and the faces share them.
        d.vertices.resize(3 * vertex_count, 0.0f);
        result.aux_vector.resize(2 * vertex_count, 0.0f);
        result.triangles.resize(3 * camera.mesh.triangles.size(), 0);
        if (mocked) {
            ftk_load_face_json(frame, face, d);
            // The box and landmarks below are made from `shown`, so it has to follow the mock too.
            shown = face.landmarks;
        } else {
            ftk_face_mesh_fill(camera, std::span<const float>(face.latents).subspan(std::min<std::size_t>(6, face.latents.size())),
                d.vertices, result.aux_vector, result.triangles);
        }

        // Comes after the mock has been read, so that the camera position matches whichever
        // latents are reported.
        d.camera_pos = ftk_pose_to_camera(*model.camera, pose_record_from_latents(face.latents));

        d.face_rect = face_box_of(nn::helpers::make_face_box(nn::helpers::points_bounding_rect(to_points(shown))));
        d.landmarks = std::move(shown);
        d.latents = face.latents;
        d.model_kind = face_model_kind::head_model;
    }
}

// Describes a face by 48 numbers: the three colour values of 4 x 4 cells, averaged from an aligned
// crop of 16 x 16 pixels. The coarse cells blur small shifts of the landmarks. A box less than 2
// pixels wide or high gives an empty look.
std::vector<float> face_look(const frame_data& frame, const std::vector<float>& landmarks)
{
    constexpr std::int32_t side = 16;
    constexpr std::int32_t cells = 4;
    // Points without extent frame no box to look at.
    const rect extent = nn::helpers::points_bounding_rect(to_points(landmarks));
    if (extent.width < 2 || extent.height < 2) {
        return {};
    }
    const auto& image = frame.get_event<full_image_t>();
    const transformation to_face
        = nn::helpers::face_alignment_transform(to_points(landmarks), side, nn::helpers::box_margins{});
    std::array<std::uint8_t, 7 * side * side> buffer{};
    const nn::helpers::input_transform sampling{
        from_upright(image, coordinate_frame::landmark) * to_face, rect{0, 0, side, side}};
    const cv::Mat crop = nn::helpers::crop_to_input_mean_outside(image, buffer.data(), side, side, sampling);
    cv::Mat small;
    cv::resize(crop, small, cv::Size(cells, cells), 0.0, 0.0, cv::INTER_AREA);
    std::vector<float> look;
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            const cv::Vec3b c = small.at<cv::Vec3b>(y, x);
            look.insert(look.end(), {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
        }
    }
    return look;
}

// The mean difference per value: looks that differ by 10 in all 48 numbers are 10 apart. A missing
// look is infinitely far from anything, even from another missing one, so two unknown faces never
// pass as alike.
float looks_apart(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.empty() || a.size() != b.size()) {
        return std::numeric_limits<float>::infinity();
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(a[i] - b[i]);
    }
    return sum / static_cast<float>(a.size());
}

namespace {

// How far the middle of `to` lies from the middle of `from`, in widths of
// `from`; infinite without `from`.
double widths_apart(const std::optional<rect>& from, const rect& to)
{
    if (!from || from->width <= 0) {
        return std::numeric_limits<double>::infinity();
    }
    // Middles are taken in floating point, so odd widths keep their half pixel. A box 100 wide
    // that moved by 50 is 0.5 away.
    const double dx = (to.x + to.width / 2.0) - (from->x + from->width / 2.0);
    const double dy = (to.y + to.height / 2.0) - (from->y + from->height / 2.0);
    return std::hypot(dx, dy) / from->width;
}

rect box_of_landmarks(const std::vector<float>& landmarks)
{
    return nn::helpers::points_bounding_rect(to_points(landmarks));
}

// Where a slot's person would be now, had she gone on as she moved until
// she was lost; none for a slot that remembers no one.
std::optional<rect> expected_at(const tracked_face& face)
{
    if (!face.last_seen) {
        return std::nullopt;
    }
    rect at = *face.last_seen;
    const auto frames = static_cast<float>(face.frames_lost);
    // Velocity is in pixels per frame: at 4 pixels a frame, a person lost for 5 frames is expected
    // 20 pixels further on.
    at.x += static_cast<std::int32_t>(std::lround(face.velocity.x * frames));
    at.y += static_cast<std::int32_t>(std::lround(face.velocity.y * frames));
    return at;
}

// Whether a face's box (of its landmarks) touches none of the others'.
bool apart_from(const std::vector<float>& face, const std::vector<const std::vector<float>*>& others)
{
    const rect r = nn::helpers::points_bounding_rect(to_points(face));
    return std::none_of(others.begin(), others.end(), [&](const std::vector<float>* other) {
        // The face recognises itself in the list by address. A copy of its landmarks passed in
        // would find the original as another face and touch it.
        if (other == &face || other->empty()) {
            return false;
        }
        return boxes_touch(r, nn::helpers::points_bounding_rect(to_points(*other)));
    });
}

// A face found apart from the others moves its person's look toward `now`
// (takes it when she has none, or a new person's face took the slot, unless
// the face is her own, held still); one that touches another may show some
// of it, and only gives a look to a person who has none.
void remember_look(std::vector<float>& look, const std::vector<float>& now, bool apart, bool held_still = false)
{
    // The negated comparison also holds when the look and `now` cannot be compared, as their
    // distance is then infinite.
    if (look.empty() || (apart && !held_still && !(looks_apart(look, now) <= look_change))) {
        look = now;
        return;
    }
    if (!apart) {
        return;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Moves by a fixed share of the difference: were look_weight 0.1, a value of 100 seen as
        // 110 would become 101.
        look[i] += look_weight * (now[i] - look[i]);
    }
}

// Puts a face found in the frame (`face`, whose look there is `seen`) into
// `slot`: a slot that remembers a person keeps her look (moved toward the
// face's when it stands `apart` from the others), how she moved and her
// reach; one that remembers no one starts a new person.
void take_slot(tracked_face& slot, tracked_face&& face, std::vector<float> seen, bool apart)
{
    // What the slot remembers is taken out first, as the assignment of `face` below overwrites all
    // of it. A person new to the slot starts with frames_new at 0, which makes her track a
    // candidate for return_to_own_slots.
    const bool remembered = !slot.look.empty();
    const std::int32_t frames_new = remembered ? slot.frames_new : 0;
    const point2d velocity = remembered ? slot.velocity : point2d{};
    std::vector<float> reach = remembered ? std::move(slot.reach) : std::vector<float>{};
    std::vector<float> look = std::move(slot.look);
    remember_look(look, seen, apart);
    slot = std::move(face);
    slot.look = std::move(look);
    slot.velocity = velocity;
    slot.reach = std::move(reach);
    slot.last_seen = box_of_landmarks(slot.landmarks);
    slot.last_look = std::move(seen);
    slot.frames_lost = 0;
    slot.frames_new = frames_new;
}

std::vector<const std::vector<float>*> landmarks_of(const std::vector<tracked_face>& faces)
{
    // The list holds pointers, not copies: later changes to a slot's landmarks show through it,
    // and resizing the vector of faces would leave it dangling.
    std::vector<const std::vector<float>*> all;
    all.reserve(faces.size());
    for (const tracked_face& f : faces) {
        all.push_back(&f.landmarks);
    }
    return all;
}

} // namespace

// Decides, after the network ran, which slots still hold their own person. Faces that look
// different go first, then one of any two slots that landed on the same face, and only then do the
// survivors' looks move on, so a stranger's face is judged before it can colour the memory.
std::vector<bool> check_tracked_looks(std::vector<tracked_face>& faces, std::span<const std::optional<rect>> before,
    std::span<const std::vector<float>> now, const std::vector<bool>& unchanged)
{
    std::vector<bool> lost(faces.size(), false);
    const auto found = [&](std::size_t i) { return !faces[i].landmarks.empty(); };
    const auto box_of = [&](std::size_t i) { return box_of_landmarks(faces[i].landmarks); };
    // How far a face looks from its person (infinite without both looks).
    const auto changed = [&](std::size_t i) {
        return i < now.size() ? looks_apart(faces[i].look, now[i]) : std::numeric_limits<float>::infinity();
    };
    // How far the face came, in widths of its box before; a face that was
    // not tracked came from anywhere.
    const auto came = [&](std::size_t i) {
        return i < before.size() ? widths_apart(before[i], box_of(i)) : std::numeric_limits<double>::infinity();
    };
    // A face that held still where nothing passed over it is the face it
    // was: her look moves while the landmarks it is taken round settle.
    const auto held_still = [&](std::size_t i) { return i < unchanged.size() && unchanged[i] && came(i) <= look_still_reach; };
    const auto lose = [&](std::size_t i) {
        reset_face(faces[i]);
        lost[i] = true;
    };
    for (std::size_t i = 0; i < faces.size(); ++i) {
        // An infinite distance means there is no look to compare with, which is no reason to lose
        // the face.
        if (found(i) && !held_still(i) && std::isfinite(changed(i)) && changed(i) > look_change) {
            lose(i);
        }
    }
    for (std::size_t i = 0; i < faces.size(); ++i) {
        // found(i) is tested again in each round, as slot i itself may be the one lost to an
        // earlier j.
        for (std::size_t j = i + 1; j < faces.size() && found(i); ++j) {
            if (!found(j) || !same_face(box_of(i), box_of(j))) {
                continue;
            }
            // Two people who look alike are told apart by how they move.
            const bool by_look = std::isfinite(changed(i)) && std::isfinite(changed(j))
                && std::abs(changed(i) - changed(j)) > look_change;
            // The slot further from its person's look gives way, if the two differ enough. Were
            // look_change 20, distances of 5 and 30 would lose the second. Otherwise the one that
            // jumped further goes: 0.1 against 0.6 widths also loses the second, and a tie loses
            // j.
            lose((by_look ? changed(i) > changed(j) : came(i) > came(j)) ? i : j);
        }
    }
    const std::vector<const std::vector<float>*> all = landmarks_of(faces);
    for (std::size_t i = 0; i < faces.size() && i < now.size(); ++i) {
        if (found(i) && !now[i].empty()) {
            remember_look(faces[i].look, now[i], apart_from(faces[i].landmarks, all), held_still(i));
        }
    }
    return lost;
}

// Sorts the faces that were just started and confirmed into the slots of the persons they look
// like. On entry `started` marks where start_tracked_faces put them; on return it marks where they
// ended up.
void place_started_faces(std::vector<tracked_face>& faces, std::vector<bool>& started, const frame_data& frame)
{
    started.resize(faces.size(), false);
    // The started faces found, taken out of their slots, which keep their
    // persons' looks and where they were last seen; the slots open to them.
    struct newcomer {
        tracked_face face;
        std::vector<float> look;
        std::size_t from;
    };
    std::vector<newcomer> newcomers;
    std::vector<std::size_t> open;
    for (std::size_t s = 0; s < faces.size(); ++s) {
        if (started[s] && !faces[s].landmarks.empty()) {
            // The face moves out whole, and the person's memory is then handed back to the slot.
            // The newcomer's own look is taken from this frame, so the two can be compared.
            newcomer n{std::move(faces[s]), {}, s};
            n.look = face_look(frame, n.face.landmarks);
            faces[s] = tracked_face{};
            faces[s].look = std::move(n.face.look);
            faces[s].last_seen = n.face.last_seen;
            faces[s].velocity = n.face.velocity;
            faces[s].frames_lost = n.face.frames_lost;
            faces[s].frames_new = n.face.frames_new;
            faces[s].reach = n.face.reach;
            newcomers.push_back(std::move(n));
        }
        started[s] = false;
        if (faces[s].landmarks.empty()) {
            // Open slots are those emptied just now, those whose started face the network
            // rejected, and those that had no face.
            open.push_back(s);
        }
    }
    struct pairing {
        bool unlike; // looks by look_change less like the slot's person than the nearest
        double away; // from where the slot's person would be, in widths of her box
        float apart;
        bool moved;
        std::size_t newcomer;
        std::size_t slot;
    };
    std::vector<pairing> pairs;
    for (std::size_t n = 0; n < newcomers.size(); ++n) {
        const rect at = box_of_landmarks(newcomers[n].face.landmarks);
        const std::size_t first = pairs.size();
        for (const std::size_t s : open) {
            // A slot that remembers another person is not hers.
            const float apart = faces[s].look.empty() ? 2.0f * look_change : looks_apart(faces[s].look, newcomers[n].look);
            if (apart <= 2.0f * look_change) {
                pairs.push_back({false, widths_apart(expected_at(faces[s]), at), apart, s != newcomers[n].from, n, s});
            }
        }
        // Persons she looks alike (within look_change of the nearest look)
        // are told apart by where they would be now, had they gone on as
        // they moved.
        float nearest = std::numeric_limits<float>::infinity();
        for (std::size_t p = first; p < pairs.size(); ++p) {
            nearest = std::min(nearest, pairs[p].apart);
        }
        for (std::size_t p = first; p < pairs.size(); ++p) {
            // Were look_change 20, a newcomer 10 from one person and 40 from an empty slot would
            // have the empty slot marked unlike, as 40 is over 30. At 25 and 40 neither is marked,
            // and the expected place decides.
            pairs[p].unlike = pairs[p].apart > nearest + look_change;
        }
    }
    // Compared field by field: like before unlike, then the nearer expected place, the closer
    // look, the slot she was started in, and the lower slot number so that equal pairs have a
    // fixed order.
    std::sort(pairs.begin(), pairs.end(), [](const pairing& a, const pairing& b) {
        return std::tie(a.unlike, a.away, a.apart, a.moved, a.slot) < std::tie(b.unlike, b.away, b.apart, b.moved, b.slot);
    });
    // Points at slots and newcomers alike, so a newcomer already placed is still seen, now in her
    // slot, when the next one is checked for touching.
    std::vector<const std::vector<float>*> all = landmarks_of(faces);
    for (const newcomer& n : newcomers) {
        all.push_back(&n.face.landmarks);
    }
    std::vector<bool> placed(newcomers.size(), false);
    for (const pairing& p : pairs) {
        // The best pairs go first, and a newcomer or slot is used once. A newcomer further than
        // twice look_change from the persons of all open slots is in no pair and is not tracked,
        // which leaves those slots to their persons.
        if (placed[p.newcomer] || started[p.slot]) {
            continue;
        }
        newcomer& n = newcomers[p.newcomer];
        const bool apart = apart_from(n.face.landmarks, all);
        take_slot(faces[p.slot], std::move(n.face), std::move(n.look), apart);
        started[p.slot] = true;
        placed[p.newcomer] = true;
    }
}

// Moves a recent track into the slot of a lost person she looks like. This catches a person who
// came back unrecognised and was given another slot. The flags name the slots that were left.
std::vector<bool> return_to_own_slots(std::vector<tracked_face>& faces)
{
    std::vector<candidate_pair> pairs;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const tracked_face& track = faces[i];
        if (track.landmarks.empty() || track.frames_new < 0) {
            continue;
        }
        for (std::size_t s = 0; s < faces.size(); ++s) {
            const tracked_face& person = faces[s];
            // Lost before the track started: both count the frames since.
            if (s == i || !person.landmarks.empty() || person.look.empty() || person.frames_lost <= track.frames_new) {
                continue;
            }
            const float apart = looks_apart(person.look, track.last_look);
            if (apart <= 2.0f * look_change) {
                pairs.push_back({apart, i, s});
            }
        }
    }
    const std::vector<std::int32_t> to = pair_nearest_first(std::move(pairs), faces.size(), faces.size());
    std::vector<bool> moved(faces.size(), false);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (to[i] < 0) {
            continue;
        }
        // Checked while the face is still in its old slot, as the move empties the landmarks this
        // refers to.
        const bool apart = apart_from(faces[i].landmarks, landmarks_of(faces));
        std::vector<float> seen = faces[i].last_look;
        // Sources have a face and targets have none, so no move can overwrite a track that is
        // still waiting for its own.
        take_slot(faces[static_cast<std::size_t>(to[i])], std::move(faces[i]), std::move(seen), apart);
        faces[i] = tracked_face{};
        moved[i] = true;
    }
    return moved;
}

// Carries the tracked faces into this frame and reports by slot, in the engine frame, where a face
// was found or where a lost one had been. Without a usable network it returns an empty record and
// touches nothing.
followed_faces follow_landmark_faces(landmark_detector_state& state, const options_storage& options, frame_data& frame)
{
    if (!state.network || !state.network->is_valid()) {
        return {};
    }
    // Comes before the slots are read, because a change of network clears them.
    ftk_landmark_stage_apply(state, options, false);
    const auto& image = frame.get_event<full_image_t>();
    const rect landmark_frame = frame_rect_of(image, coordinate_frame::landmark);
    state.model.update_camera(
        static_cast<std::uint64_t>(landmark_frame.width), static_cast<std::uint64_t>(landmark_frame.height));
    const transformation to_engine = frame_map(image, coordinate_frame::landmark, coordinate_frame::engine);
    const auto box_of = [&](const tracked_face& face) {
        return face_box_of(nn::helpers::make_face_box(
            to_engine.transform_rect(nn::helpers::points_bounding_rect(to_points(face.landmarks)))));
    };
    // The passes of one video frame share its time.
    const auto* time = frame.find_event<video_time_event>();
    // The frame counters and velocities advance only when this is true, so a second pass over one
    // video frame does not age them twice. Without a video time, each call counts as a new frame.
    const bool next_frame = time == nullptr || state.followed_at != time->value;
    state.followed_at = time != nullptr ? std::optional<std::uint64_t>(time->value) : std::nullopt;
    followed_faces followed;
    followed.lost.resize(state.faces.size());
    std::vector<std::optional<rect>> before(state.faces.size());
    std::vector<std::vector<float>> previous(state.faces.size());
    for (std::size_t i = 0; i < state.faces.size(); ++i) {
        if (!state.faces[i].landmarks.empty()) {
            // Filled in for all tracked faces at first and cleared further down for those still
            // found, so what remains are the losses.
            followed.lost[i] = box_of(state.faces[i]);
            before[i] = box_of_landmarks(state.faces[i].landmarks);
            previous[i] = state.faces[i].landmarks;
        }
    }
    run_landmark_network(state.faces, frame, landmark_input_size(state.network_kind), state.crop_buffer,
        [&state](const cv::Mat& crop) { return call_landmark_network(state, crop); });
    std::vector<std::vector<float>> looks(state.faces.size());
    std::vector<bool> unchanged(state.faces.size(), false);
    for (std::size_t i = 0; i < state.faces.size(); ++i) {
        const tracked_face& face = state.faces[i];
        if (!face.landmarks.empty()) {
            looks[i] = face_look(frame, face.landmarks);
            // Looks at the old place in the new picture: if it still looks as it did last frame,
            // nothing passed over the face. last_look still holds the previous frame's look here,
            // as it is replaced only further down.
            unchanged[i] = looks_apart(face.last_look, face_look(frame, previous[i])) <= look_still_change;
        }
    }
    // The flags are not needed, since a lost slot shows by its empty landmarks.
    static_cast<void>(check_tracked_looks(state.faces, before, looks, unchanged));
    const std::vector<const std::vector<float>*> all = landmarks_of(state.faces);
    const std::vector<bool> near = faces_near(state.faces);
    for (std::size_t i = 0; i < state.faces.size(); ++i) {
        tracked_face& face = state.faces[i];
        face.frames_new += face.frames_new >= 0 && next_frame ? 1 : 0;
        if (face.frames_new >= look_memory) {
            // Once a track has lasted look_memory frames it counts as settled and is no longer
            // moved to another slot.
            face.frames_new = -1;
        }
        if (face.landmarks.empty()) {
            face.frames_lost += next_frame ? 1 : 0;
            // The person is forgotten in the first frame beyond look_memory, which frees the slot
            // for anyone.
            if (face.frames_lost > look_memory) {
                forget_person(face);
            }
            continue;
        }
        // Her face's reach, while no one else is near to pull it.
        const std::vector<float> reach = face_reach(face.landmarks);
        const std::vector<float> allowed = reach_allowed(face.reach);
        const bool within = reach.size() == allowed.size()
            && std::equal(reach.begin(), reach.end(), allowed.begin(), std::less_equal<>());
        // A face is held from the moment another comes near, and let go only when she is alone and
        // her points are back within the allowed reach. Letting go sooner would have the average
        // below learn a reach stretched by the neighbour.
        if (near[i]) {
            face.held = true;
        } else if (face.held && within) {
            face.held = false;
        }
        // The first reach is taken as it is; after that it moves by look_weight, and only while
        // the face is not held.
        if (face.reach.size() != reach.size()) {
            face.reach = reach;
        } else if (!face.held) {
            for (std::size_t k = 0; k < reach.size(); ++k) {
                face.reach[k] += look_weight * (reach[k] - face.reach[k]);
            }
        }
        const rect at = box_of_landmarks(face.landmarks);
        // How she moves, while no other face muddles it.
        if (next_frame && before[i] && apart_from(face.landmarks, all)) {
            // The shift of the box's middle since the last frame, which expected_at multiplies by
            // the frames lost.
            face.velocity = {static_cast<float>((at.x + at.width / 2.0) - (before[i]->x + before[i]->width / 2.0)),
                static_cast<float>((at.y + at.height / 2.0) - (before[i]->y + before[i]->height / 2.0))};
        }
        face.last_seen = at;
        face.last_look = std::move(looks[i]);
        face.frames_lost = 0;
    }
    // A track that moved into its person's slot was not lost.
    const std::vector<bool> moved = return_to_own_slots(state.faces);
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (moved[i]) {
            followed.lost[i] = face_box{};
        }
    }
    followed.found.resize(state.faces.size());
    for (std::size_t i = 0; i < state.faces.size(); ++i) {
        // A separate pass after the moves, so that found boxes are reported under the slots the
        // faces ended up in.
        if (!state.faces[i].landmarks.empty()) {
            followed.found[i] = box_of(state.faces[i]);
            followed.lost[i] = face_box{};
        }
    }
    return followed;
}

// Starts the priors' faces and adds the result to the frame. It relies on the camera set up by
// following, without which nothing can be projected. The result covers the followed faces too, and
// is added even when no face was found.
void start_landmark_faces(landmark_detector_state& state, const options_storage& options, frame_data& frame)
{
    if (!state.network || !state.network->is_valid()) {
        return;
    }
    std::vector<bool> started = start_tracked_faces(state.faces, frame, state.model, options);
    // The flags limit the run to faces started just now; the others had their landmarks from the
    // network while being followed.
    run_landmark_network(state.faces, frame, landmark_input_size(state.network_kind), state.crop_buffer,
        [&state](const cv::Mat& crop) { return call_landmark_network(state, crop); }, &started);
    place_started_faces(state.faces, started, frame);
    auto result = allocate_unique<ftk_recognition_result>();
    fill_recognition_result(state.faces, state.model, frame, *result, state.clock.now_us(options.video_processing.load()));
    frame.add_event(std::move(result));
}

void process_landmark_frame(landmark_detector_state& state, const options_storage& options, frame_data& frame)
{
    // Following goes first, as it frees the slots of lost faces that starting may then fill. Its
    // report is not needed here.
    static_cast<void>(follow_landmark_faces(state, options, frame));
    start_landmark_faces(state, options, frame);
}

} // namespace zyk::features
