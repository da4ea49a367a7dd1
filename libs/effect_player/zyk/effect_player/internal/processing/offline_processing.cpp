/*
 * Runs the recognizer and the current effect over single pictures or video frames, outside live
 * playback. start_video_processing leaves live mode, process_video_frame runs the recognition
 * passes, draw_video_frame_in_format renders the result into a buffer, and stop_video_processing
 * returns to live mode; the still-image calls go through all four steps at once. m_live_mode
 * guards that order: a start needs 1 and sets 0, processing and drawing are refused at 1, and a
 * stop sets 1 again. m_video_clock and m_video_processing_size carry the time base and the drawing
 * size from the start to the draw calls.
 */
#include <zyk/effect_player/internal/processing/offline_processing.hpp>

#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/effect_player/internal/effect/effect_manager.hpp>
#include <zyk/effect_player/internal/non_negative.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/host_records.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/stop_request.hpp>
#include <zyk/video_player/video_player.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

namespace zyk {

namespace {

std::uint64_t monotonic_ns()
{
    return static_cast<std::uint64_t>(monotonic_count());
}

// At 90 and 270 degrees the drawn picture has the stored width as its height and the other way
// round.
bool is_sideways(camera_orientation orientation)
{
    return orientation == camera_orientation::deg_90 || orientation == camera_orientation::deg_270;
}

bool first_face_present(const frame_data& frame)
{
    // Only the first entry counts. No result, an empty list and a first entry without a face all
    // mean that no face is present.
    const auto* faces = frame.find_event<ftk_recognition_result>();
    return faces != nullptr && !faces->faces.empty() && faces->faces.front().has_face();
}

// A zero-filled array of width x height pixels of the format.
data_t zeroed_picture(const image_format& format, interfaces::pixel_format output)
{
    // The std::size_t in front widens the whole product; multiplied in 32 bits, the size of a very
    // large picture could wrap.
    const std::size_t size = std::size_t{format.width} * format.height * bytes_per_pixel(output);
    return {new std::uint8_t[size](), size, [](std::uint8_t* bytes) { delete[] bytes; }};
}

// Where a still image is drawn: its own pixels when the caller allows it
// and they are RGBA of the drawn size (they are uploaded before the drawing
// is read back over them), else a new zero-filled array.
data_t still_picture(const full_image_t& image, interfaces::pixel_format output, const process_image_params& params)
{
    const image_format format = image.get_format();
    // A sideways image is drawn with width and height swapped, so the rows of its own pixels would
    // not fit the drawing.
    if (params.draw_over_input && output == interfaces::pixel_format::rgba && !is_sideways(format.orientation)
        && image.has_bpc8() && image.get_bpc8().pixel_format == interfaces::pixel_format::rgba
        && image.get_bpc8().data) {
        // The deleter carries this handle to the pixels, so the bytes stay valid as long as the
        // returned picture does, even after the image has moved into the frame.
        color_plane pixels = image.get_bpc8().data;
        std::uint8_t* bytes = pixels.get();
        return {bytes, std::size_t{format.width} * format.height * 4,
            [pixels = std::move(pixels)](std::uint8_t*) mutable { pixels.reset(); }};
    }
    return zeroed_picture(format, output);
}

// The picture comes back as RGBA; BGRA and ARGB are reordered in place.
void convert_rgba(std::uint8_t* pixels, std::size_t pixel_count, interfaces::pixel_format output)
{
    if (output == interfaces::pixel_format::bgra) {
        for (std::size_t i = 0; i < pixel_count; ++i) {
            // Swapping bytes 0 and 2 of a pixel turns R G B A into B G R A.
            std::swap(pixels[i * 4], pixels[i * 4 + 2]);
        }
    } else if (output == interfaces::pixel_format::argb) {
        for (std::size_t i = 0; i < pixel_count; ++i) {
            // Rotating the four bytes brings the last one to the front: R G B A becomes A R G B.
            std::rotate(pixels + i * 4, pixels + i * 4 + 3, pixels + i * 4 + 4);
        }
    }
}

// A pass frame gets copies of the host's events of the input.
template<typename Event>
void add_copy_of(frame_data& to, const Event* event)
{
    if (event != nullptr) {
        to.add_event(allocate_unique<Event>(*event));
    }
}

// The tracker's planes go from one pass's result to the next pass.
template<typename Event>
void move_event(frame_data& from, frame_data& to)
{
    if (auto event = from.take_event<Event>()) {
        to.add_event(std::move(event));
    }
}

// One pass's frame: the input's picture and host events, the options, and
// the tracker's planes of the previous pass.
void fill_pass(frame_data& pass, const full_image_t& input_image, const frame_data& input, frame_data& previous,
    const process_image_params& params)
{
    // The input image has to stay usable, because the following passes are filled from it again.
    pass.add_event(allocate_unique<full_image_t>(input_image.copy_shared()));
    add_copy_of(pass, input.find_event<external_faces_data>());
    add_copy_of(pass, input.find_event<feature_parameters>());
    add_copy_of(pass, input.find_event<video_time_event>());
    if (params.acne_user_areas) {
        auto regions = allocate_unique<acne_regions_result>();
        regions->basis_transform = input_image.basis_transform;
        regions->regions = *params.acne_user_areas;
        pass.add_event(std::move(regions));
    }
    if (params.ftk_debug_info && !params.ftk_debug_info->empty()) {
        pass.add_event(allocate_unique<ftk_debug_info_t>(*params.ftk_debug_info));
    }
    // On the first pass the previous result is an empty frame, so there are no planes to move.
    move_event<ftk_y_plane>(previous, pass);
    move_event<ftk_uv_plane>(previous, pass);
}

} // namespace

offline_processing::offline_processing(processing_host& host, recognizer& recognizer, effect_manager& effects,
    video_player& videos, render_mutex& render_lock, std::mutex& camera_image_mutex)
    : logged_object("EffectPlayer")
    , m_host(host)
    , m_recognizer(recognizer)
    , m_effects(effects)
    , m_videos(videos)
    , m_render_mutex(render_lock)
    , m_camera_image_mutex(camera_image_mutex)
{
}

std::shared_ptr<effect_context> offline_processing::current_effect() const
{
    return m_effects.current_effect();
}

std::string offline_processing::channel_name() const
{
    return get_logger().channel();
}

data_t offline_processing::process_image(
    full_image_t image, interfaces::pixel_format output, const process_image_params& params)
{
    // Must come before the image is moved into the frame: the format is read from it here, and its
    // pixels may become the output.
    data_t picture = still_picture(image, output, params);
    auto frame = std::make_shared<frame_data>();
    frame->add_event(allocate_unique<full_image_t>(std::move(image)));
    return process_still_image(frame, output, params, std::move(picture));
}

data_t offline_processing::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
    interfaces::pixel_format output, const process_image_params& params)
{
    auto frame = std::dynamic_pointer_cast<zyk::frame_data>(frame_data);
    // A null pointer and a frame of another class both end as a null image and fail the check
    // below.
    const full_image_t* input_image = frame ? frame->find_event<full_image_t>() : nullptr;
    ZYK_ASSERT_MSG(input_image, "Image is null in frame data");
    // The output is a new array here whatever draw_over_input says. The frame itself is the
    // caller's object, so a mock picture replaces the image in it.
    data_t picture = zeroed_picture(input_image->get_format(), output);
    return process_still_image(frame, output, params, std::move(picture));
}

std::vector<std::uint8_t> offline_processing::process_image_buffer(const std::vector<std::uint8_t>& input,
    std::int32_t width, std::int32_t height, camera_orientation orientation, bool require_mirroring,
    interfaces::pixel_format input_format, interfaces::pixel_format output_format, const process_image_params& params)
{
    const image_format format(non_negative(width), non_negative(height), orientation, require_mirroring, 0);
    full_image_t image(bpc8_image_t(format, color_plane_vector(input.data(), input.size()), input_format));
    // The pixels are read as width x height of the input format: a shorter
    // buffer is refused before anything reads past its end.
    const std::size_t needed = std::size_t{format.width} * format.height * bytes_per_pixel(input_format);
    // For example, 640 x 480 pixels at 4 bytes each need 1228800 bytes. A longer buffer is
    // accepted.
    if (input.size() < needed) {
        ZYK_THROW(std::invalid_argument, "The input holds " << input.size() << " bytes, " << format.width << "x"
                                             << format.height << " pixels of its format need " << needed);
    }
    // The drawing goes straight into this vector through a non-owning data_t, so it must not be
    // resized or destroyed before process_still_image returns.
    std::vector<std::uint8_t> picture(std::size_t{format.width} * format.height * bytes_per_pixel(output_format));
    auto frame = std::make_shared<frame_data>();
    frame->add_event(allocate_unique<full_image_t>(std::move(image)));
    (void)process_still_image(
        frame, output_format, params, data_t::create_non_owning(picture.data(), picture.size()));
    return picture;
}

data_t offline_processing::process_still_image(const std::shared_ptr<frame_data>& frame,
    interfaces::pixel_format output, const process_image_params& params, data_t picture)
{
    // An autotest's mock image replaces the input, and the drawing goes to the
    // scratch buffer: the caller's picture stays zero.
    bool mocked = false;
    {
        const std::lock_guard lock(m_camera_image_mutex);
        if (auto mock = m_host.mock_picture()) {
            // The format is read before the mock picture is moved from, because the scratch buffer
            // is sized by it afterwards.
            const auto format = mock->get_format();
            frame->replace_event(allocate_unique<full_image_t>(std::move(*mock)));
            m_mock_scratch.resize(std::size_t{format.width} * format.height * bytes_per_pixel(output));
            mocked = true;
        }
    }

    const std::uint64_t timestamp = monotonic_ns();
    // Looked up after the possible replacement, so that processing starts with the size and
    // orientation of the mock picture when there is one.
    const full_image_t* input_img = frame->find_event<full_image_t>();
    ZYK_ASSERT_MSG(input_img, "Input full image is null");
    const auto format = input_img->get_format();

    // Kept outside the try block: a start that fails has already cleaned up after itself, and a
    // stop at that point could end processing that another call had started.
    start_video_processing(static_cast<std::int32_t>(format.width), static_cast<std::int32_t>(format.height),
        format.orientation, false, true, timestamp);
    try {
        // Ten passes at most; run_passes can end sooner when it sees no face.
        const auto processed = process_video_frame(frame, params, 10);
        // As long as a double holds the timestamp exactly, this lies 1000 ns after the time base,
        // so the draw sees 1 microsecond elapsed instead of 0 and advances the videos.
        const auto draw_time = static_cast<std::uint64_t>(static_cast<double>(timestamp) + 1000.0);
        if (mocked) {
            (void)draw_video_frame_in_format(
                processed, draw_time, output, data_t::create_non_owning(m_mock_scratch.data(), m_mock_scratch.size()));
            if (params.draw_over_input) {
                // With draw_over_input the picture may be the input's own pixels, which have to be
                // cleared to give the zero picture that a new array already is.
                std::fill_n(picture.data(), picture.size(), std::uint8_t{0});
            }
        } else {
            picture = draw_video_frame_in_format(processed, draw_time, output, std::move(picture));
        }
    } catch (...) {
        try {
            // Live mode must come back after a failed pass or drawing too. A std::exception from
            // the stop is only logged, so the caller gets the first error.
            stop_video_processing(false);
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "Leaving video processing failed: " << e.what();
        }
        throw;
    }
    stop_video_processing(false);
    return picture;
}

void offline_processing::start_video_processing(std::int32_t width, std::int32_t height,
    camera_orientation orientation, bool manage_media, bool recognizer_video_mode, std::uint64_t time_base_ns)
{
    // Checked before the mode changes, so a refused size leaves the player live.
    check_picture_size(non_negative(width), non_negative(height));
    m_host.processing_stage_reached(processing_stage::video_processing_started);
    std::uint32_t fx_width = non_negative(width);
    std::uint32_t fx_height = non_negative(height);
    std::int32_t live = 1;
    // The exchange is one atomic step: of two starts at the same time one finds 1 and goes on, the
    // other finds 0 and raises.
    if (!m_live_mode.compare_exchange_strong(live, 0)) {
        ZYK_THROW(std::logic_error, "Video processing was already started");
    }

    std::shared_ptr<effect_context> effect;
    // The flags tell the catch block how far the start came. Each is set before its step is tried,
    // so a step that fails halfway is undone as well.
    bool players_stopped = false;
    bool media_managed = false;
    try {
        m_effects.activate_pending(true);
        effect = current_effect();
        if (!effect) {
            ZYK_THROW_DOMAIN(channel_name(), "\"Start video processing\" without active effect context attempt");
        }
        effect->run_pending_tasks();
        // The effect gets the upright size: a 1280 x 720 frame at 90 degrees is drawn at 720 x
        // 1280.
        if (is_sideways(orientation)) {
            std::swap(fx_width, fx_height);
        }
        m_video_clock = time_base_ns;
        players_stopped = true;
        // The recognizer stays stopped while its features and its video flag change, and starts
        // again as the last step, when the effect has its new size and is out of real time.
        m_recognizer.stop();
        m_videos.stop();
        m_host.update_recognizer_features();
        if (manage_media) {
            media_managed = true;
            // The extra nanosecond keeps the frame time from being 0 when the time base is 0; 0 is
            // what restore_live_effect sets on the way back to live mode.
            effect->set_frame_time(time_base_ns + 1);
            effect->on_video_record_start(true);
        }
        effect->set_camera_poi_transformation(transformation{});
        // Kept for the draw calls, which check that their buffer can hold a picture of this size.
        m_video_processing_size = {fx_width, fx_height};
        effect->fx_resized(fx_width, fx_height);
        effect->set_realtime(false);
        m_recognizer.set_video_processing_flag(recognizer_video_mode);
        m_recognizer.start();
    } catch (...) {
        try {
            if (effect) {
                restore_live_effect(*effect, media_managed);
            }
            if (players_stopped) {
                restore_live_players();
            }
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "Returning to live mode failed: " << e.what();
        }
        // Set only after the attempt to restore, so that no other start gets in while the effect
        // and the players are still being put back.
        m_live_mode = 1;
        throw;
    }
}

void offline_processing::restore_live_effect(effect_context& effect, bool manage_media)
{
    if (manage_media) {
        effect.on_video_record_finish();
        effect.set_frame_time(0);
    }
    // The live size is asked of the effect manager, as the start keeps no copy of the size it
    // replaced.
    const size fx_size = m_effects.effect_size();
    effect.set_realtime(true);
    effect.fx_resized(fx_size.width, fx_size.height);
}

void offline_processing::restore_live_players()
{
    // When processing is stopped without an effect, or a start fails late, the recognizer may
    // still be running here; the flag is changed only between the stop and the new start.
    m_recognizer.stop();
    m_recognizer.set_video_processing_flag(false);
    m_recognizer.start();
    m_videos.start();
}

void offline_processing::stop_video_processing(bool manage_media)
{
    std::int32_t processing = 0;
    // The mode is switched first: a second stop is refused, and an error in the steps below leaves
    // the mode at live.
    if (!m_live_mode.compare_exchange_strong(processing, 1)) {
        ZYK_THROW(std::logic_error, "`start_video_processing` was not called");
    }
    // Without an effect there is nothing to give back to it, but the
    // recognizer and the video player run again all the same.
    if (const auto effect = current_effect()) {
        effect->run_pending_tasks();
        m_recognizer.stop();
        // manage_media has to be the value that the start was given, since nothing keeps it: with
        // true the effect's recording is finished and its frame time goes back to 0.
        restore_live_effect(*effect, manage_media);
    }
    restore_live_players();
    m_host.processing_stage_reached(processing_stage::video_processing_stopped);
}

std::shared_ptr<interfaces::frame_data> offline_processing::process_video_frame(
    const std::shared_ptr<interfaces::frame_data>& frame_data, const process_image_params& params,
    std::optional<std::int32_t> pass_count)
{
    m_host.processing_stage_reached(processing_stage::processing_begin);
    // An overlapping call is refused at once instead of waiting. The lock is held until this
    // method returns, so the feature changes of two calls cannot mix.
    const std::unique_lock processing(m_video_processing_mutex, std::try_to_lock);
    if (!processing.owns_lock()) {
        ZYK_THROW(std::logic_error, "`process_video_frame` doesn't support concurent invocations");
    }
    if (m_live_mode.load() == 1) {
        ZYK_THROW(std::logic_error, "`start_video_processing` was not called");
    }
    if (!current_effect()) {
        ZYK_THROW_DOMAIN(channel_name(), "'Process video frame' without active effect context attempt");
    }

    // The passes change the recognizer's features; it gets back those it had.
    const std::set<std::uint64_t> saved = m_recognizer.get_features();
    zyk::frame_data result;
    try {
        // A null frame or one of another class reaches run_passes as a null pointer and fails its
        // check there, inside the try block, so the saved features are restored on that path too.
        result = run_passes(dynamic_cast<zyk::frame_data*>(frame_data.get()), params, pass_count, saved);
    } catch (...) {
        try {
            request_features(saved);
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << "Restoring the recognizer's features failed: " << e.what();
        }
        throw;
    }
    request_features(saved);

    m_host.processing_stage_reached(processing_stage::processing_end);
    // The caller gets a new frame; the one passed in was only read.
    return std::make_shared<zyk::frame_data>(std::move(result));
}

void offline_processing::request_features(const std::set<std::uint64_t>& features)
{
    // The recognizer is left alone when it already has exactly these features.
    if (m_recognizer.get_features() != features) {
        m_recognizer.set_features_ids(features);
    }
}

frame_data offline_processing::run_passes(const frame_data* input, const process_image_params& params,
    std::optional<std::int32_t> pass_count, const std::set<std::uint64_t>& saved)
{
    // The early passes run without the features that video processing
    // leaves out; the last two add acne handling when it is asked for.
    std::set<std::uint64_t> working = saved;
    std::set<std::uint64_t> reduced;
    const auto excluded = feature_classes::video_processing_excluded();
    std::set_difference(
        saved.begin(), saved.end(), excluded.begin(), excluded.end(), std::inserter(reduced, reduced.end()));

    frame_data result;
    // Three passes by default: one with the reduced set, then the last two with the full set. A
    // count of 10 allows eight reduced passes, 2 allows none, 1 runs just the final pass, and 0 or
    // less gives an empty frame.
    std::int32_t passes_left = pass_count.value_or(3);
    if (!pass_count || passes_left >= 2) {
        request_features(reduced);
    }
    ZYK_ASSERT_MSG(input, "Frame data is null");
    const auto& input_image = input->get_event<full_image_t>();
    // Three faceless passes in a row end the reduced phase while no face has been seen. A pass
    // with a face sets the count to 2, so after it two in a row are enough.
    std::int32_t faceless_left = 3;
    while (passes_left >= 1) {
        if (passes_left == 2) {
            if (params.acne_processing) {
                // Stays in the working set, so the last pass has it as well. A pass count of 1
                // begins after this step and goes without it.
                working.insert(feature_classes::skin_segmentation());
            }
            request_features(working);
        } else if (passes_left == 1) {
            if (params.acne_processing) {
                // Acne processing takes precedence: with user areas given too, the detecting
                // feature is requested and not the one that only inpaints.
                working.insert(feature_classes::acne_detect_and_inpaint());
            } else if (params.acne_user_areas) {
                working.insert(feature_classes::acne_inpaint());
            }
            m_recognizer.set_features_ids(working);
        }

        frame_data pass;
        // recognize uses this number to ask whether the pass's frame was lost.
        pass.frame_number = m_host.next_frame_number();
        // Must come before recognize: the tracker's planes are moved out of the last result here,
        // and that same object then receives the new one.
        fill_pass(pass, input_image, *input, result, params);
        recognize(pass, result);

        if (first_face_present(result)) {
            faceless_left = 2;
        } else if (--faceless_left == 0) {
            // Faceless passes in a row: the rest of the reduced passes are
            // skipped, and so are the last two when they would add nothing.
            if (passes_left < 3) {
                break;
            }
            // The working set still equals the saved one here, because acne features join it only
            // in the last two passes. The features match it when the reduction took nothing away.
            if (m_recognizer.get_features() == working && !params.acne_processing) {
                break;
            }
            // The decrement below makes this 2, so the two full passes come next. Of ten passes
            // without any face, three reduced ones run, passes_left drops from 8 to 2, and the
            // total is five.
            passes_left = 3;
        }
        --passes_left;
    }
    return result;
}

void offline_processing::recognize(frame_data& pass, frame_data& result)
{
    // No time limit: a pass takes as long as the recognizer needs (its first
    // one loads the networks, which on a slow or busy machine takes long).
    // The wait ends when the frame can no longer come (the recognizer failed
    // on it, dropped it or stopped) or when the process is asked to stop. The
    // recognizer wakes it when the frame is ready or lost; a request to stop
    // is looked at between waits of at most 20 ms.
    const std::uint64_t number = pass.frame_number;
    m_recognizer.push_frame_data_direct(pass);
    while (!m_recognizer.pop_frame_data_direct(result)) {
        // Leaves by an exception, which process_video_frame catches to give the recognizer its
        // features back before passing it on.
        throw_if_stop_requested();
        if (const auto lost = m_recognizer.frame_lost(number)) {
            // It may have come out just before the recognizer stopped.
            if (m_recognizer.pop_frame_data_direct(result)) {
                return;
            }
            ZYK_THROW_DOMAIN(channel_name(), "The recognizer gave no processed frame: " << *lost);
        }
        m_recognizer.wait_for_output(std::chrono::milliseconds(20));
    }
}

std::shared_ptr<interfaces::frame_data> offline_processing::process_video_frame_image(
    full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    auto frame = std::make_shared<frame_data>();
    frame->add_event(allocate_unique<full_image_t>(std::move(image)));
    return process_video_frame(frame, params, pass_count);
}

data_t offline_processing::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
    std::uint64_t time_ns, interfaces::pixel_format output)
{
    const auto* frame = dynamic_cast<const zyk::frame_data*>(frame_data.get());
    data_t picture;
    if (frame != nullptr) {
        // The array has the size of the frame, so the frame must not have fewer pixels than the
        // size given to the start, or the buffer check refuses it. A null frame leaves the picture
        // empty and fails the checks of the next call.
        picture = zeroed_picture(frame->get_event<full_image_t>().get_format(), output);
    }
    return draw_video_frame_in_format(frame_data, time_ns, output, std::move(picture));
}

data_t offline_processing::draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& input_frame_data,
    std::uint64_t time_ns, interfaces::pixel_format output, data_t buffer)
{
    ZYK_ASSERT(input_frame_data.get() != nullptr);
    ZYK_ASSERT(dynamic_cast<class frame_data*>(input_frame_data.get()) != nullptr);
    auto& frame = static_cast<class frame_data&>(*input_frame_data);
    m_host.processing_stage_reached(processing_stage::rendering_begin);
    if (m_live_mode.load() == 1) {
        ZYK_THROW(std::logic_error, "`start_video_processing` was not called");
    }
    const auto effect = current_effect();
    if (!effect) {
        ZYK_THROW_DOMAIN(channel_name(), "\"Draw video frame\" without active effect context attempt");
    }

    const auto format = frame.get_event<full_image_t>().get_format();
    auto width = format.width;
    auto height = format.height;
    // Only the two sides change places; the pixel count, and with it the frame's share of the
    // buffer, stays the same.
    if (is_sideways(format.orientation)) {
        std::swap(width, height);
    }
    // The three accepted formats all take 4 bytes per pixel, which the size check and the
    // conversion in place depend on.
    if (output != interfaces::pixel_format::rgba && output != interfaces::pixel_format::bgra
        && output != interfaces::pixel_format::argb) {
        ZYK_THROW(std::invalid_argument, "Unssupported output format. Supported \"bgra, argb\"");
    }
    // The effect draws at the size given to the start: the buffer must hold
    // that picture as well as the frame's.
    const std::size_t pixel_count = std::size_t{width} * height;
    // A 640 x 480 frame drawn after a start with 1280 x 720 needs 921600 * 4 = 3686400 bytes, not
    // the 1228800 of its own pixels.
    const std::size_t needed =
        std::max(pixel_count, std::size_t{m_video_processing_size.width} * m_video_processing_size.height) * 4;
    ZYK_ASSERT_MSG(buffer.data() != nullptr && buffer.size() >= needed,
        "The output buffer holds " << buffer.size() << " bytes, the picture needs " << needed);

    {
        // Pending tasks, the video step and the drawing run under one hold of the render lock, so
        // no other holder of it gets between them.
        const std::lock_guard lock(m_render_mutex);
        effect->run_pending_tasks();
        // A clock of 0 counts as no earlier time: time_ns itself is taken, plus 1 so that the
        // result is never 0. Otherwise it is the time since the last draw: from 2000000 to
        // 35000000 ns gives 33000 microseconds. Times must not go backwards, since the unsigned
        // difference would wrap.
        const std::uint64_t elapsed_us = m_video_clock == 0 ? time_ns / 1000 + 1 : (time_ns - m_video_clock) / 1000;
        if (elapsed_us != 0 && m_videos.advance(static_cast<std::int64_t>(elapsed_us))) {
            effect->before_draw();
        }
        effect->draw_to_buffer(frame, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
            buffer.data(), time_ns);
    }
    // Stored only once the drawing is done, so after a failed draw the next call measures from the
    // older time.
    m_video_clock = time_ns;

    // The effect leaves RGBA in the buffer, so this has to follow the drawing; for RGBA output it
    // changes nothing.
    convert_rgba(buffer.data(), pixel_count, output);
    m_host.processing_stage_reached(processing_stage::rendering_end);
    return buffer;
}

} // namespace zyk
