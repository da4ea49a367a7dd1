#pragma once

#include <zyk/recognizer/internal/async_task_helpers/task_scheduler.hpp>
#include <zyk/recognizer/internal/feature_registry.hpp>
#include <zyk/recognizer/internal/frame_buffer.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyk {

class recognizer::impl : public logged_object {
public:
    using id_set = std::set<std::uint64_t>;
    using instance_map = std::unordered_map<std::uint64_t, std::shared_ptr<interfaces::feature>>;

    impl(recognizer& owner, std::int32_t mode, std::int32_t frame_credit, const std::string& ftk_model_folder,
        const std::string& classifier_path);
    ~impl() override;

    // Run state (asynchronous mode only; synchronous mode stays stopped).
    void set_run_state(std::int32_t s);
    void pause();
    void stop();
    void clear();
    [[nodiscard]] std::int32_t run_state() const noexcept { return m_run_state.load(); }
    [[nodiscard]] bool has_worker() const;

    // Frames.
    void push_frame_data_direct(frame_data& f);
    bool pop_frame_data_direct(frame_data& f);
    [[nodiscard]] std::optional<std::string> frame_lost(std::uint64_t number) const;
    // Waits until a processed frame is ready to pop, a frame is noted lost
    // or the worker stops, at most `timeout`; returns at once in synchronous
    // mode, where the pop processes.
    void wait_for_output(std::chrono::milliseconds timeout);
    // Takes the waiting input frame, processes and publishes it; false when
    // no frame was waiting.
    bool process_next_frame();
    // Runs the active features over one frame; the calling thread runs the
    // processing-thread features. False (logged) when the frame failed.
    bool process(frame_data& f);
    // The frame's task graph: the first step, one task per active feature
    // after its dependencies, and the last step.
    async::shared_task<frame_data*> process_async(const async::shared_task<frame_data*>& head);
    void notify_data_processed(frame_data& f);
    void set_on_data_processed_callback(const std::weak_ptr<data_processed_callback>& callback);

    // Features.
    void set_features(id_set ids);
    void add_feature(const std::shared_ptr<interfaces::feature>& f, const interfaces::recognizer::feature_ids& deps, bool on_processing_thread);
    void remove_feature(const std::shared_ptr<interfaces::feature>& f);
    std::shared_ptr<interfaces::feature>& get_or_create_instance(std::uint64_t id);
    [[nodiscard]] const features::feature_registry_entry& find_registry_entry(std::uint64_t id) const;

    // The body of a feature's task: hands the frame to the feature and
    // returns it for the continuations.
    static frame_data* feature_task_body(const std::shared_ptr<interfaces::feature>& feature, frame_data* frame);

    void set_max_faces(std::int32_t count);
    // Fills the scheduler slots (none: the shared thread pool). Only while no
    // frame is processed.
    void set_schedulers(i_task_scheduler* primary, i_task_scheduler* secondary) noexcept
    {
        m_primary_scheduler = primary;
        m_secondary_scheduler = secondary;
    }
    void log_average_fps();

    [[nodiscard]] features::options_storage& options() noexcept { return m_options; }
    [[nodiscard]] const std::vector<features::feature_registry_entry>& registry() const noexcept { return m_registry; }
    // Changed only while no frame is processed.
    [[nodiscard]] std::vector<features::feature_registry_entry>& registry() noexcept { return m_registry; }
    [[nodiscard]] std::uint64_t processed_frames() const noexcept { return m_processed_frames; }
    [[nodiscard]] const id_set& active_ids() const noexcept { return m_active_ids; }
    [[nodiscard]] std::int32_t frame_credit() const noexcept { return m_frame_credit.load(); }
    [[nodiscard]] std::int32_t frames_in_flight() const noexcept { return m_frames_in_flight.load(); }
    [[nodiscard]] std::int32_t mode() const noexcept { return m_mode; }

    bool stored_flag = false;

private:
    // Runs fn with a running worker paused, then restores the state, also
    // when fn throws.
    template<typename F>
    void with_worker_paused(F&& fn);
    void processing_loop();
    // The worker's wait: until an input frame waits and a credit can be
    // taken, or the run state is no longer running; at most `timeout`.
    void wait_for_work(std::chrono::milliseconds timeout);
    // Wakes the worker and a caller waiting for output to look again.
    void wake();
    void worker_failed(const std::exception_ptr& error);
    void wait_for_worker();
    void clear_body();
    void return_credits_in_flight();
    void apply_features(id_set ids);
    void collect_dependencies(std::uint64_t id);
    void check_feature_order() const;
    async::task<frame_data*> run_feature_task(std::uint64_t id, async::task<void> dependencies,
        const async::shared_task<frame_data*>& first);
    frame_data* finish_frame(frame_data* frame);
    // Notes that the frame will never be popped, and why.
    void note_lost(std::uint64_t number, std::string reason);
    void note_dropped_input(const char* why);

    recognizer& m_owner;
    std::int32_t m_mode;
    frame_buffer<swapable_storage> m_input_buffer{"InputFrameBuffer"};
    frame_buffer<swapable_storage> m_output_buffer{"OutputFrameBuffer"};
    features::options_storage m_options;

    std::shared_mutex m_callbacks_lock;
    std::vector<std::weak_ptr<data_processed_callback>> m_callbacks;

    std::uint64_t m_processed_frames = 0;
    std::uint64_t m_processed_ns = 0;

    mutable std::shared_mutex m_instances_lock;
    id_set m_added_ids;
    id_set m_active_ids;
    id_set m_previously_live_ids;
    instance_map m_live_instances;
    instance_map m_parked_instances;

    std::vector<features::feature_registry_entry> m_registry;

    i_task_scheduler* m_primary_scheduler = nullptr;
    i_task_scheduler* m_secondary_scheduler = nullptr;
    async::fifo_scheduler m_processing_queue;

    std::atomic<std::int32_t> m_run_state{stopped};
    mutable std::recursive_mutex m_run_mutex;
    async::task<void> m_worker_task;

    std::atomic<std::int32_t> m_frame_credit;
    std::atomic<std::int32_t> m_frames_in_flight{0};

    // The newest frames that will never be popped, and why the worker
    // stopped by itself (empty while it did not).
    mutable std::mutex m_losses_mutex;
    std::deque<std::pair<std::uint64_t, std::string>> m_losses;
    std::string m_worker_failure;
    // Losses noted so far, for a wait to see a new one.
    std::atomic<std::uint64_t> m_loss_count{0};

    // The worker's and the output's waits: every change they wait for is
    // made first, then announced under this lock.
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
};

// The implementation behind `owner`, for the library's own code and tests.
[[nodiscard]] recognizer::impl& impl_of(recognizer& owner) noexcept;

} // namespace zyk
