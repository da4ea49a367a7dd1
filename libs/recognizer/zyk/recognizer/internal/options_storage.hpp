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
// recognizer never owns a context object here: the state handler has nothing
// to do, and the state callbacks are kept but never invoked.
class egl_context {
public:
    using state_callback = std::function<void()>;

    egl_context() = default;
    egl_context(const egl_context&) = delete;
    egl_context& operator=(const egl_context&) = delete;

    void add_state_callback(const std::weak_ptr<state_callback>& callback)
    {
        const std::lock_guard lock(m_callbacks_mutex);
        m_callbacks.push_back(callback);
    }

    // The host's surface was created or destroyed.
    void on_state_changed() {}

    [[nodiscard]] bool has_context() const noexcept { return m_context != nullptr; }

private:
    struct context_object {};

    std::shared_mutex m_lock;
    std::thread::id m_exclusive_owner;
    std::mutex m_callbacks_mutex;
    std::vector<std::weak_ptr<state_callback>> m_callbacks;
    std::unique_ptr<context_object> m_context;
};

namespace features {

// The recognizer's options, handed by reference to every feature factory;
// features that keep the reference see later changes. The numbers and the
// flag are written by host threads while features read them.
struct options_storage {
    std::atomic<std::uint32_t> pipeline_mode{2};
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
