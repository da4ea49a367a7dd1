#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace zyk {

// The GPU context that mask read-back features share with the host. The
// recognizer never makes a context itself: a host that has one hands its
// object over with set_context, and makes it current on the threads that
// read masks back. Read-backs listen for its coming (state 0) and going (any
// other state) to make and drop their framebuffers.
class egl_context {
public:
    using state_t = std::int32_t;
    using state_listener = std::function<void(state_t)>;

    egl_context() = default;
    egl_context(const egl_context&) = delete;
    egl_context& operator=(const egl_context&) = delete;

    // The host's context object (opaque here), or null when it goes. Every
    // listener hears state 0 for a context and 1 for none.
    void set_context(std::shared_ptr<void> context);

    // The host's drawing surface was created or destroyed.
    void on_state_changed() {}

    [[nodiscard]] bool has_context() const;

    // Logs "EGL context does not exist" (debug, logger "egl_context") when
    // there is no context; the host keeps its context current itself.
    void ensure_current() const;

    void add_state_listener(std::shared_ptr<state_listener> listener);
    // After this returns the listener is not running and is never called
    // again.
    void remove_state_listener(const state_listener* listener);

private:
    void notify(state_t state);

    mutable std::shared_mutex m_context_lock;
    std::shared_ptr<void> m_context;
    std::mutex m_listeners_lock;
    std::vector<std::shared_ptr<state_listener>> m_listeners;
};

namespace features {

// Which chain tracks faces (without video processing; with it the landmark
// chain always runs). Another value runs the engine chain and looks for new
// faces whenever fewer than the maximum are tracked.
enum class face_pipeline_mode : std::uint32_t {
    // The tracking engine finds and follows faces by itself.
    engine = 0,
    // The engine follows the faces that the detector finds while none is
    // tracked.
    engine_with_detector = 1,
    // The detector, prior and landmark networks (the default).
    landmarks = 2,
};

// The recognizer's options, handed by reference to every feature factory;
// features that keep the reference see later changes. The numbers and the
// flag are written by host threads while features read them.
struct options_storage {
    std::atomic<face_pipeline_mode> pipeline_mode{face_pipeline_mode::landmarks};
    std::atomic<std::uint32_t> max_faces{1};
    std::atomic<bool> video_processing{false};
    std::string ftk_model_version = "16.05.2018-char/";
    std::string ftk_model_folder = "ftk/" + ftk_model_version;
    std::string classifier_path = ftk_model_folder
        + "classifier/train.posthub640_86_au_zero_sym_rs_03_11.extx1x16c30_pstv_nl_nl_12_20h-symm-v40.model";
    egl_context gl_context;
};

} // namespace features
} // namespace zyk
