#pragma once

// The landmark tracking stage: one tracked face per face slot, started from
// the pose estimates of the frame, followed by the landmark network on an
// aligned crop around each face, fitted with the head model and published as
// the frame's face-tracking result.

#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/feature_clock.hpp>
#include <zyk/recognizer/internal/features/ftk/face_camera.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_smoother.hpp>
#include <zyk/recognizer/internal/features/ftk/tracking_stages.hpp>
#include <zyk/recognizer/internal/nn/runner.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/fitting.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core/mat.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zyk::features {

inline constexpr std::size_t landmark_count = 68;
inline constexpr std::size_t latent_count = 36;

struct tracked_face {
    // 68 x, y pairs in the landmark frame as the network found them (the
    // next crop is set round them; the result shows them smoothed); empty:
    // no face.
    std::vector<float> landmarks;
    std::vector<float> latents; // pitch, yaw, roll, tx, ty, scale, 30 coefficients; empty until fitted
    // The parameters of the pose estimate the face started from, where its
    // first fit starts.
    std::vector<float> start;
    landmark_smoother smoother;
    // The mesh of the face's own landmark vertices as its last tracking fit
    // matched the jaw line to the silhouette; none (or one made for another
    // camera) stands for the head model's default landmark mesh.
    std::shared_ptr<const ftk_face_mesh> landmark_mesh;
    // The map from the landmark frame into the crop the network last saw the
    // face in (tracked_face_crop); none for a face just started.
    std::optional<transformation> crop;
    // What the slot's person looks like (face_look): followed while her face
    // is found apart from the other tracks, kept while she is lost; empty
    // until she is first found.
    std::vector<float> look;
    // The frames followed since the slot's person was last found.
    std::int32_t frames_lost = 0;
    // For a new person (her face started in a slot that remembered no one),
    // the frames followed since, until look_memory; -1 for a person the slot
    // knew before, and once she is forgotten.
    std::int32_t frames_new = -1;
    // Where the slot's person was last found (the box of her landmarks) and
    // how far its middle moved a frame while she was found apart from the
    // others, kept and forgotten with her look.
    std::optional<rect> last_seen;
    point2d velocity{};
    // The face's own look where it was last found.
    std::vector<float> last_look;
    // How far each of its landmarks lies from its nose tip (face_reach),
    // learnt while no other face is near; empty until the face is first
    // followed.
    std::vector<float> reach;
    // Whether its crop is framed with its landmarks held within that reach:
    // from when another face comes near until, with no other near, they lie
    // within it again.
    bool held = false;
};

// What a head-model pipeline owns: the head model with its edge topology,
// and the camera with the mesh builder and the two mesh views, which exist
// from the first update_camera on.
class head_model_holder {
public:
    // Without a head model there is nothing to set a camera up for.
    head_model_holder(std::shared_ptr<const lbf::HeadModel> head, std::vector<std::int32_t> landmark_vertices,
        ftk_edge_topology topology);

    // The head model of a resource folder ("MoMoFTK"), found through the
    // resource manager; a folder that is not found is refused with a
    // zyk::runtime_error naming it.
    [[nodiscard]] static head_model_holder load(const std::string& resource);

    // Builds the camera, its model and both meshes unless the last set-up
    // had the same size and field of view.
    void update_camera(std::uint64_t width, std::uint64_t height, float fov = 55.0f);

    // The 68 landmarks of the landmark mesh for the latents (136 values).
    [[nodiscard]] std::vector<float> project_landmarks(std::span<const float> latents) const;

    float camera_fov = 0.0f;
    float camera_size = 0.0f;
    std::shared_ptr<const lbf::HeadModel> head_model;
    // The mesh vertex of each landmark.
    std::vector<std::int32_t> landmark_vertices;
    std::unique_ptr<ftk_camera_record> camera;
    // The mesh builder: the camera with the mesh and its vertex normals.
    std::unique_ptr<ftk_camera_model> camera_model;
    ftk_edge_topology edge_topology;
    std::unique_ptr<ftk_face_mesh> full_mesh;
    // The mesh of the default landmark vertex list of the current camera.
    std::unique_ptr<ftk_face_mesh> landmark_mesh;

    // The face's own landmark mesh when it was made for the current camera,
    // else the default one.
    [[nodiscard]] const ftk_face_mesh& landmark_mesh_of(const tracked_face& face) const;
};

// Loads the head model and its edge topology from the seven files of a local
// folder (each file name follows the folder path directly) into the holder,
// and drops its camera and meshes.
void head_model_paths(head_model_holder& holder, const std::string& folder_path);

inline constexpr std::size_t landmark_output_count = 5;

// The landmark network sees a face framed as the public face mesh network it
// is made from was trained to see one: the box of the 68 landmarks grown by
// a quarter of its width on either side, by 1 / 1.8 of its height above
// (where the 68 points leave the forehead out) and by 1 / 3.2 below. In a
// tighter crop the network cuts a turned face's landmarks short, the next
// crop round them is tighter still, and within two frames the face is lost;
// a still face's landmarks wander with the crop they set.
inline constexpr nn::helpers::box_margins landmark_crop_margins{4.0f, 4.0f, 1.8f, 3.2f};

// A tracked face's crop stays where it is until its landmarks ask for one
// whose corners lie further than this share of its side from its own: the
// crop is set round whole pixels, and a crop round the points the network
// found in it can move them by a pixel or two, which moves the next crop
// back; a still face flickered between two places a frame apart.
inline constexpr float crop_hold = 0.02f;

// How far each landmark lies from the nose tip, in distances from the nose
// tip to the nearer eye's middle; empty for landmarks without that
// distance. When a face comes out from behind another, the landmarks of the
// front face's track spread onto her, jaw line and brow first, while its
// nose tip and the eye away from her stay where they are.
[[nodiscard]] std::vector<float> face_reach(const std::vector<float>& landmarks);

// A landmark may lie this share of the face's largest reach further from
// the nose tip than it learnt before its crop is framed round it held in: a
// still face's landmarks move by a few hundredths while they settle.
inline constexpr float reach_slack = 1.1f;

// The map into the N x N crop in which the network looks for a tracked face
// in a frame: its last crop while the one round its landmarks
// (face_alignment_transform with landmark_crop_margins) moves no corner
// further than crop_hold of the crop's side, else that one, kept as the
// face's crop. While its landmarks are held (`held`), the crop is framed
// with each within reach_slack of the face's learnt reach.
[[nodiscard]] transformation tracked_face_crop(tracked_face& face, std::uint32_t side, bool held = false);

// Which landmark each point of point output 0 to 3 fills; later outputs
// overwrite earlier ones.
[[nodiscard]] const std::vector<std::int32_t>& landmark_table(std::size_t output);
using landmark_outputs = std::array<std::vector<float>, landmark_output_count>;

struct landmark_detector_state {
    landmark_detector_state(std::shared_ptr<nn::runner> runner_128, std::shared_ptr<nn::runner> runner_224,
        head_model_holder head_model)
        : network_128(std::move(runner_128))
        , network_224(std::move(runner_224))
        , model(std::move(head_model))
    {
    }

    std::shared_ptr<nn::runner> network_128;
    std::shared_ptr<nn::runner> network_224;
    std::int32_t network_kind = 0; // 1: 128, 2: 224, 0: none chosen yet
    std::shared_ptr<nn::runner> network;
    nn::tensor_shape input_shape{};
    std::array<nn::tensor_shape, landmark_output_count> output_shapes{};
    std::vector<float> input_buffer;
    std::array<std::vector<float>, landmark_output_count> output_buffers;
    std::vector<std::uint8_t> crop_buffer;
    std::vector<tracked_face> faces;
    head_model_holder model;
    // The time the landmarks are smoothed at.
    feature_clock clock;
    // The video time of the frame last followed: a processed video frame
    // goes through several recognition passes, which count as one frame of
    // the faces' frames lost and new and of how far they move a frame.
    std::optional<std::uint64_t> followed_at;
};

// Both landmark runners ("flow/landmarks_128.tflite" as "TFLLandmarks128",
// "flow/landmarks_224.tflite" as "TFLLandmarks224", on the XNNPACK delegate
// with one thread) and the head model of a resource folder. Without the head
// model (logged) the state has no network, so the stage leaves frames alone.
// Without a resource manager it raises the singleton's error.
[[nodiscard]] std::unique_ptr<landmark_detector_state> make_landmark_detector_state(const std::string& model_folder);

struct input_size_record {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 0;
    std::int32_t area = 0;
};

[[nodiscard]] input_size_record landmark_input_size(std::int32_t network_kind);

// Chooses the 224 network while video processing runs, else the 128 one.
// A change (or `force`) drops every tracked face and sizes the buffers to
// the chosen network's tensors.
void ftk_landmark_stage_apply(landmark_detector_state& state, const options_storage& options, bool force);

// The latents of a pose estimate, in the landmark frame of `image`.
[[nodiscard]] std::vector<float> prior_to_latents(const full_image_t& image, const prior_record& prior);

// Resizes the slots to the maximum number of faces and starts faces from
// the frame's pose estimates: one that takes up a tracked face in its slot,
// the others in the empty slots in order. Which slots started; a frame
// without estimates changes nothing.
std::vector<bool> start_tracked_faces(std::vector<tracked_face>& faces, const frame_data& frame,
    const head_model_holder& model, const options_storage& options);

// Takes an N x N three-channel 8-bit crop, returns the network's five outputs.
using landmark_network_call = std::function<landmark_outputs(const cv::Mat& crop)>;

// Runs the network on every started or tracked face (of the slots `only`
// marks, when given), its crop holding the mean colour of its part inside
// the picture where it reaches past it: keeps the 68 landmarks it finds, or
// drops the face when its score is below 0.5 or any of its output is not
// finite.
void run_landmark_network(std::vector<tracked_face>& faces, const frame_data& frame, const input_size_record& size,
    std::vector<std::uint8_t>& crop_buffer, const landmark_network_call& network,
    const std::vector<bool>* only = nullptr);

// Converts the crop to floats into `input_buffer` and runs the current
// network on it.
[[nodiscard]] landmark_outputs call_landmark_network(landmark_detector_state& state, const cv::Mat& crop);

// Replaces the slot's latents and landmarks and the face's vertices with the
// face mock the frame names.
void ftk_load_face_json(const frame_data& frame, tracked_face& face, face_data& data);

// Fits every face on its landmarks smoothed at `now_us` (microseconds) and
// writes one face record per slot, with the smoothed landmarks.
void fill_recognition_result(std::vector<tracked_face>& faces, head_model_holder& model, const frame_data& frame,
    ftk_recognition_result& result, std::int64_t now_us = monotonic_count<std::chrono::microseconds>());

// What a face looks like: the colours of the box of its landmarks, level,
// averaged down to 4 x 4 (48 values); none for landmarks that span under
// two pixels either way.
[[nodiscard]] std::vector<float> face_look(const frame_data& frame, const std::vector<float>& landmarks);
// The mean difference of two looks' colours (0 to 255); infinite when
// either is missing.
[[nodiscard]] float looks_apart(const std::vector<float>& a, const std::vector<float>& b);

// How far (looks_apart) a track's face may look from its person: a face's
// own look moves by up to about 7 a frame while she moves past others, two
// of the test faces look 25 to 35 apart. A person's look follows her face by
// look_weight of the way each frame she is found apart from the others.
inline constexpr float look_change = 12.0f;
inline constexpr float look_weight = 0.2f;
// A lost person's slot is kept for her (from newcomers who look further
// than twice look_change from her) for two seconds of frames at 30 a second
// (frames of the video while one is processed, not recognition passes).
inline constexpr std::int32_t look_memory = 60;
// A track held still when its box moved by no more than look_still_reach of
// its width since the frame before and the picture under that box changed
// by no more than look_still_change (looks_apart): it is on the face it was
// on, however its look moved. While a still face's landmarks settle, their
// box moves by up to 3 % of its width and its look by up to 16 (a face of a
// group photo was lost and started again every third frame); a track that
// follows a face passing in front moves at that face's speed, and a face
// passing over a still one changes the picture under it by 5 to 17 a frame.
inline constexpr double look_still_reach = 0.05;
inline constexpr float look_still_change = 0.25f * look_change;

// When one person passes in front of another, the track of the face behind
// follows the face in front, or a track follows the other face as they part.
// Each found face's look in the frame (`now`, by slot) tells: a track that
// did not hold still (its box in the frame before `before`, whether the
// picture under that box changed by no more than look_still_change
// `unchanged`) and whose face looks further than look_change from its
// person is lost, and of two tracks on one face (their landmarks' boxes on
// the same face, as the prior tells detections apart) the one further from
// its person's look; without both looks, or with looks within look_change of
// each other (people who look alike), the one that came from further in
// widths of its box before, the later slot on a tie. A face found apart from
// the others moves its person's look toward `now`. Which slots it lost.
std::vector<bool> check_tracked_looks(std::vector<tracked_face>& faces, std::span<const std::optional<rect>> before,
    std::span<const std::vector<float>> now, const std::vector<bool>& unchanged = {});

// Puts the faces started in a frame (`started`, once the network found them
// there) in the slots whose persons they look like: the started and empty
// slots are given out nearest look first (a slot without a look as if at
// twice look_change), never to a face that looks further than that from the
// slot's person (such a face is dropped). Of persons a face looks alike
// (within look_change of its nearest), the one who would be nearest to it
// had she gone on as she moved (`last_seen`, `velocity`, `frames_lost`)
// comes first. A slot keeps its person's look and how she moved; `started`
// follows the faces.
void place_started_faces(std::vector<tracked_face>& faces, std::vector<bool>& started, const frame_data& frame);

// A person lost and found again while she is still remembered gets her own
// slot back. A track started on her while she is partly hidden may not look
// like her yet, and starts as a new person (place_started_faces): while it
// is young (frames_new), once its face's look where it was last found
// (`last_look`) looks like a person lost no later than it started and still
// remembered, within twice look_change as a started face is placed, it
// moves into her slot, nearest look first; the slot keeps her look, how she
// moved and her reach, and the slot it leaves remembers no one. Which slots
// a track moved out of.
std::vector<bool> return_to_own_slots(std::vector<tracked_face>& faces);

// Follows the tracked faces into the frame (the network on each), loses
// those on another person (check_tracked_looks) and gives a new person's
// track the slot of the lost person she turns out to be
// (return_to_own_slots); nothing without a valid network. Where each face
// was found in the frame, and where those it lost were found last, in the
// engine frame.
[[nodiscard]] followed_faces follow_landmark_faces(
    landmark_detector_state& state, const options_storage& options, frame_data& frame);

// Starts faces from the frame's pose estimates, runs the network on them,
// places them by look (place_started_faces), fits every face and adds a face-tracking result to the frame; nothing
// without a valid network. The landmarks are smoothed at the state's clock:
// a frame apart from the one before while a video is processed.
void start_landmark_faces(landmark_detector_state& state, const options_storage& options, frame_data& frame);

// One frame: follows the tracked faces, then starts the new ones.
void process_landmark_frame(landmark_detector_state& state, const options_storage& options, frame_data& frame);

} // namespace zyk::features
