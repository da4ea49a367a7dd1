#pragma once

#include <zyk/recognizer/interfaces/recognizer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zyk {

// The recognizer. Mode 0 processes on the thread that pops; mode 1 runs a
// worker on the shared thread pool between start and pause/stop, at most
// `frame_credit` frames ahead of the pops (negative: no limit).
class recognizer : public interfaces::recognizer {
public:
    enum processing_mode : std::int32_t { synchronous = 0, asynchronous = 1 };
    enum state : std::int32_t { running = 0, paused = 1, stopped = 2 };

    using data_processed_callback = std::function<void(zyk::frame_data&)>;

    // Empty overrides keep the default face-tracking folder and classifier.
    recognizer(std::int32_t mode, std::int32_t frame_credit, const std::string& ftk_model_folder = {},
        const std::string& classifier_path = {});
    ~recognizer() override;
    recognizer(const recognizer&) = delete;
    recognizer& operator=(const recognizer&) = delete;

    std::shared_ptr<interfaces::feature> get_feature(interfaces::feature_id id) override;
    void set_features(const feature_ids& ids) override;
    void add_feature(const std::shared_ptr<interfaces::feature>& f, const feature_ids& deps, bool on_processing_thread) override;
    void remove_feature(const std::shared_ptr<interfaces::feature>& f) override;
    void set_max_faces(std::int32_t count) override;
    void set_video_processing_flag(bool on) override;
    void set_stored_flag(bool value) override;
    [[nodiscard]] bool get_stored_flag() const override;
    bool probe() override;
    void set_pipeline_mode(std::int32_t mode) override;
    bool process(zyk::frame_data& frame) override;
    void push_frame_data(const std::shared_ptr<zyk::frame_data>& frame) override;
    bool pop_frame_data(const std::shared_ptr<zyk::frame_data>& frame) override;
    void start() override;
    void pause() override;
    void stop() override;
    void clear() override;

    // Requests features by class identifier, exactly these and their
    // dependencies.
    void set_features_ids(std::set<std::uint64_t> ids);
    // The active features: the last request and everything it depends on.
    [[nodiscard]] const std::set<std::uint64_t>& get_features() const;

    // Hands a camera frame to the recognizer by swapping it in: `frame` gets
    // back the unconsumed older frame or an empty record.
    void push_frame_data_direct(zyk::frame_data& frame);
    // Swaps the newest processed frame into `frame`; false (and `frame`
    // untouched) when none is ready.
    bool pop_frame_data_direct(zyk::frame_data& frame);
    // Why the frame of this number, once pushed, will never be popped, or
    // nothing while it still can be (it waits, is being processed, or is
    // ready): a feature failed on it (the failure's text), a newer frame
    // replaced it, or the recognizer was stopped or cleared before it was
    // popped. In asynchronous mode a recognizer that is stopped (by a call,
    // or because its worker failed) processes nothing more: every frame not
    // yet popped counts as lost then, with the reason the worker stopped.
    // Only the newest losses are kept; a caller asks about the frame it
    // waits for.
    [[nodiscard]] std::optional<std::string> frame_lost(std::uint64_t frame_number) const;
    // Waits until a processed frame is ready to pop, a pushed frame is lost
    // or the worker stops, at most `timeout`, so that a caller waiting for
    // its frame wakes when it is ready; returns at once in synchronous mode.
    void wait_for_output(std::chrono::milliseconds timeout);

    // Called with every processed frame while the owner keeps the function.
    void set_on_data_processed_callback(const std::weak_ptr<data_processed_callback>& callback);
    // The host's drawing surface was created or destroyed.
    void set_egl_context_state();

    class impl;

private:
    // Reaches the implementation; defined beside it, for the library's own
    // code and tests.
    friend impl& impl_of(recognizer& owner) noexcept;

    impl* m_impl;
};

} // namespace zyk
