/*
 * Takes frames from an input buffer, runs the active features over them and puts the results in an
 * output buffer. In asynchronous mode a worker moves the frames; in synchronous mode the call that
 * pops a frame also processes it. For each frame process_async() builds a task graph from the
 * registry, and process() runs it to its end. Frame credits limit how far the worker runs ahead of
 * the pops, and changes to the features pause the worker first. Threads that wait share one
 * condition variable, which wake() signals after each change they look for. The public class at
 * the end forwards to the impl.
 */
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/recognizer/internal/async_task_helpers/task_waiter_builder.hpp>
#include <zyk/recognizer/internal/recognizer_impl.hpp>

#include <zyk/types/full_image.hpp>
#include <zyk/types/not_owning_shared.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace zyk {
namespace {

// How long a wait goes without a wake-up before it looks again: every change
// it waits for wakes it, so this only bounds a wake-up that was missed.
constexpr std::chrono::milliseconds wake_check{50};

} // namespace

recognizer::impl::impl(recognizer& owner, std::int32_t mode, std::int32_t frame_credit, const std::string& ftk_model_folder,
    const std::string& classifier_path)
    : logged_object("Recognizer")
    , m_owner(owner)
    , m_mode(mode)
    , m_registry(features::build_registry())
    , m_frame_credit(frame_credit)
{
    // Empty strings keep the defaults. The default classifier path was already built from the
    // default folder, so a new folder alone does not move it.
    if (!ftk_model_folder.empty()) {
        m_options.ftk_model_folder = ftk_model_folder;
    }
    if (!classifier_path.empty()) {
        m_options.classifier_path = classifier_path;
    }
}

recognizer::impl::~impl()
{
    // An exception must not leave a destructor, so a failure while stopping, such as a feature's
    // clean() throwing, is logged instead.
    try {
        stop();
    } catch (const std::exception& e) {
        ZYK_LOG(get_logger(), severity_level::error) << "stopping on destruction failed: " << e.what();
    }
    m_worker_task = {};
}

// --- Run state -------------------------------------------------------------

bool recognizer::impl::has_worker() const
{
    // False before the first start and again once the worker has returned.
    const std::lock_guard lock(m_run_mutex);
    return m_worker_task.valid() && !m_worker_task.ready();
}

void recognizer::impl::wait_for_worker()
{
    if (m_worker_task.valid() && !m_worker_task.ready()) {
        m_worker_task.wait();
    }
}

// Leaving the running state blocks until the worker has finished its current frame. In
// asynchronous mode a feature or a data-processed callback must therefore not call this on the
// worker's frame: it would wait for itself.
void recognizer::impl::set_run_state(std::int32_t s)
{
    if (m_mode != asynchronous) {
        return;
    }
    // The mutex is recursive because stopping calls clear(), which locks it again through
    // with_worker_paused().
    const std::lock_guard lock(m_run_mutex);
    if (s == m_run_state.load()) {
        return;
    }
    // Changed before wake(), so that a woken thread sees the new state and leaves its wait.
    m_run_state = s;
    wake();
    if (s == running) {
        // A worker that ended by itself has finished already; one that is
        // still leaving after a pause is waited for, so that there is never
        // more than one.
        wait_for_worker();
        {
            // The text belongs to the previous run; left in place, it would explain a later,
            // ordinary stop in frame_lost().
            const std::lock_guard losses(m_losses_mutex);
            m_worker_failure.clear();
        }
        m_worker_task = async::spawn(async::default_threadpool_scheduler(), [this] { processing_loop(); });
        return;
    }
    wait_for_worker();
    // A pause keeps the waiting input, the finished output and the credits in flight; stopping
    // drops or returns them. The state is already stopped here, so clear() does its work directly
    // and starts no worker.
    if (s == stopped) {
        clear();
        return_credits_in_flight();
    }
}

template<typename F>
void recognizer::impl::with_worker_paused(F&& fn)
{
    if (m_mode != asynchronous) {
        fn();
        return;
    }
    // Held while fn runs, so no other control call can start the worker in the middle of it.
    const std::lock_guard lock(m_run_mutex);
    const auto previous = m_run_state.load();
    if (previous == stopped) {
        fn();
        return;
    }
    // Does nothing when the recognizer was paused already, and the calls that restore the state
    // then leave it paused.
    set_run_state(paused);
    try {
        fn();
    } catch (...) {
        set_run_state(previous);
        throw;
    }
    set_run_state(previous);
}

// Leaving `running` waits for the worker; stopping also clears and returns the
// credits in flight.
void recognizer::impl::pause()
{
    set_run_state(paused);
}

void recognizer::impl::stop()
{
    set_run_state(stopped);
}

// The credits come back and the run state is restored also when a feature's
// clean throws.
void recognizer::impl::clear()
{
    with_worker_paused([this] {
        return_credits_in_flight();
        clear_body();
    });
}

void recognizer::impl::clear_body()
{
    note_dropped_input("the recognizer was stopped or cleared before it processed the frame");
    {
        // clean() runs with this lock held, so a feature's clean() must not ask the recognizer for
        // an instance, which would take the same lock.
        const std::shared_lock lock(m_instances_lock);
        for (const auto& [id, instance] : m_live_instances) {
            instance->clean();
        }
    }
    // Does more than log: it also drops a processed frame that nobody has taken and restarts the
    // statistics.
    log_average_fps();
}

void recognizer::impl::return_credits_in_flight()
{
    if (m_frame_credit.load() >= 0 && m_frames_in_flight.load() != 0) {
        // exchange() takes the whole count in one step, so a pop at the same moment cannot return
        // the same credit twice. With 1 credit free and 1 in flight the result is 2 free and 0 in
        // flight. A negative credit means no limit and stays untouched.
        m_frame_credit += m_frames_in_flight.exchange(0);
        wake();
    }
}

// --- Worker ----------------------------------------------------------------

void recognizer::impl::processing_loop()
{
    // With a credit of 1, taking a frame lowers the credit to 0 and finishing it puts 1 in flight.
    // The worker then waits until a pop moves that one back to the credit. With a negative credit
    // none of this counting takes place.
    while (m_run_state.load() == running) {
        bool credit_taken = false;
        try {
            if (m_frame_credit.load() >= 0) {
                if (m_frame_credit.load() == 0) {
                    wait_for_work(wake_check);
                    continue;
                }
                // The worker alone lowers the credit, so the value tested above cannot have
                // dropped to 0 in between.
                --m_frame_credit;
                credit_taken = true;
            }
            if (!process_next_frame()) {
                if (credit_taken) {
                    // No frame was waiting, so the credit taken in advance goes back unused.
                    ++m_frame_credit;
                }
                wait_for_work(wake_check);
                continue;
            }
            if (credit_taken) {
                // Also reached when processing the frame failed, since process_next_frame()
                // reports that a frame was taken, not that it succeeded.
                ++m_frames_in_flight;
            }
        } catch (...) {
            if (credit_taken) {
                ++m_frame_credit;
            }
            worker_failed(std::current_exception());
            return;
        }
    }
}

void recognizer::impl::wait_for_work(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_wake_mutex);
    m_wake.wait_for(lock, timeout, [this] {
        // A negative credit passes the test, being different from 0. The wait may also end by
        // timeout, so the loop checks everything again.
        return m_run_state.load() != running || (m_input_buffer.ready() && m_frame_credit.load() != 0);
    });
}

void recognizer::impl::wake()
{
    {
        // The empty locked block matters: a waiter that tested its condition before the change is
        // asleep by the time the lock is free, so the notification cannot fall between its test
        // and its sleep.
        const std::lock_guard lock(m_wake_mutex);
    }
    // Wakes all waiters, because the worker and the callers waiting for output share this
    // condition variable and look for different things.
    m_wake.notify_all();
}

void recognizer::impl::wait_for_output(std::chrono::milliseconds timeout)
{
    if (m_mode != asynchronous) {
        return;
    }
    // Counted before waiting, so a loss noted from here on ends the wait. An earlier one does not,
    // and shows up just through frame_lost(). A pause does not end the wait either.
    const std::uint64_t losses = m_loss_count.load();
    std::unique_lock lock(m_wake_mutex);
    m_wake.wait_for(lock, timeout, [&] {
        return m_output_buffer.ready() || m_loss_count.load() != losses || m_run_state.load() == stopped;
    });
}

// The worker cannot take the run lock (a control call holding it may be
// waiting for the worker), so it leaves the recognizer stopped by itself: the
// waiting input is dropped, the credits come back, and only a recognizer
// still marked running is marked stopped. A later start runs a new worker.
void recognizer::impl::worker_failed(const std::exception_ptr& error)
{
    std::string reason = "unknown error";
    // Rethrowing is the way to get at the text of an exception held by an exception_ptr.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    {
        // Stored before the state becomes stopped, so a caller that sees the stop through
        // frame_lost() also gets the reason.
        const std::lock_guard losses(m_losses_mutex);
        m_worker_failure = reason;
    }
    note_dropped_input("the recognizer stopped before it processed the frame: its worker failed");
    return_credits_in_flight();
    auto expected = static_cast<std::int32_t>(running);
    m_run_state.compare_exchange_strong(expected, stopped);
    wake();
    ZYK_LOG(get_logger(), severity_level::error) << "The recognizer stopped: its worker failed: " << reason;
}

// --- Frames ----------------------------------------------------------------

void recognizer::impl::push_frame_data_direct(frame_data& f)
{
    // Read first because push() hands back the frame it displaced in f. If frame 7 is pushed while
    // 6 still waits, f holds 6 afterwards, and 6 is noted as replaced by 7.
    const std::uint64_t pushed = f.frame_number;
    if (m_input_buffer.push(f)) {
        note_lost(f.frame_number, "a newer frame (" + std::to_string(pushed) + ") replaced it before it was processed");
    }
    wake();
}

bool recognizer::impl::pop_frame_data_direct(frame_data& f)
{
    if (m_mode != asynchronous) {
        // Processes at most one waiting frame, on the calling thread, and then hands out whatever
        // output is ready.
        process_next_frame();
        return m_output_buffer.try_pop(f);
    }
    // The output is taken before the credit comes back: the frame that the
    // credit lets through would otherwise replace it first.
    const bool taken = m_output_buffer.try_pop(f);
    // A credit comes back even when no frame was taken. A frame that failed, or was replaced in
    // the output buffer, also left its credit in flight, and without this the worker could stay
    // blocked until a clear.
    if (m_frame_credit.load() >= 0) {
        auto in_flight = m_frames_in_flight.load();
        // Lowers the count just while it is above 0. A failed exchange reloads in_flight, so pops
        // on several threads, or a clear at the same time, cannot push it below 0.
        while (in_flight > 0 && !m_frames_in_flight.compare_exchange_weak(in_flight, in_flight - 1)) {
        }
        if (in_flight > 0) {
            ++m_frame_credit;
            wake();
        }
    }
    return taken;
}

bool recognizer::impl::process_next_frame()
{
    frame_data record;
    if (!m_input_buffer.try_pop(record)) {
        return false;
    }
    if (m_owner.process(record)) {
        // As with the input, push() leaves the displaced frame in record, so the new number is
        // saved for the message.
        const std::uint64_t processed = record.frame_number;
        if (m_output_buffer.push(record)) {
            note_lost(record.frame_number,
                "a newer processed frame (" + std::to_string(processed) + ") replaced it before it was taken");
        }
        wake();
    }
    return true;
}

void recognizer::impl::note_lost(std::uint64_t number, std::string reason)
{
    // A waiting caller asks about its own frame soon after it is lost; a few
    // are enough to keep.
    constexpr std::size_t kept = 16;
    const std::lock_guard lock(m_losses_mutex);
    m_losses.emplace_back(number, std::move(reason));
    // A 17th entry pushes out the oldest, after which frame_lost() no longer knows that frame's
    // own reason.
    if (m_losses.size() > kept) {
        m_losses.pop_front();
    }
    ++m_loss_count;
    // Takes the wake lock while the losses lock is held. No code may lock the two the other way
    // round, which is why the waits look at the atomic m_loss_count and not at the list.
    wake();
}

void recognizer::impl::note_dropped_input(const char* why)
{
    if (const auto dropped = m_input_buffer.reset()) {
        note_lost(*dropped, why);
    }
}

// An empty result means that no loss is known, not that the frame is ready. While an asynchronous
// recognizer is stopped, any number gets a reason, even one that was never pushed.
std::optional<std::string> recognizer::impl::frame_lost(std::uint64_t number) const
{
    const std::lock_guard lock(m_losses_mutex);
    // Searched from the newest entry, so a number noted twice yields its latest reason.
    for (auto it = m_losses.rbegin(); it != m_losses.rend(); ++it) {
        if (it->first == number) {
            return it->second;
        }
    }
    // A stopped worker takes no frame any more; synchronous mode processes
    // on the thread that pops and stays stopped.
    if (m_mode == asynchronous && m_run_state.load() == stopped) {
        return m_worker_failure.empty() ? std::string("the recognizer is stopped")
                                        : "the recognizer stopped: its worker failed: " + m_worker_failure;
    }
    return std::nullopt;
}

frame_data* recognizer::impl::feature_task_body(const std::shared_ptr<interfaces::feature>& feature, frame_data* frame)
{
    // The frame belongs to the caller of process(), and for the worker it is a local of
    // process_next_frame(). A feature must therefore not keep this handle after its process()
    // returns.
    auto handle = not_owning_shared(frame);
    feature->process(handle);
    handle.reset();
    return frame;
}

// --- Frame task graph ------------------------------------------------------

namespace {

std::uint64_t clock_now_ns()
{
    return static_cast<std::uint64_t>(monotonic_count());
}

// The dependencies of a registry entry, up to the first 0.
template<typename F>
void for_each_dependency(const features::feature_registry_entry& entry, F&& fn)
{
    for (const auto d : entry.deps) {
        if (d == 0) {
            break;
        }
        fn(d);
    }
}

} // namespace

// Builds the frame's graph and runs the processing-thread features on this
// thread until the graph has finished.
bool recognizer::impl::process(frame_data& f)
{
    try {
        const auto head = async::make_task(&f).share();
        const auto final_task = process_async(head);
        // The processing-thread features are queued here as their inputs are
        // ready; the graph's end (which may come on another thread) wakes the
        // wait as a queued feature does.
        bool finished = false;
        // The lambda refers to the local flag, which remains valid because the call below returns
        // once the flag is true.
        static_cast<void>(final_task.then(async::inline_scheduler(), [this, &finished](const auto&) {
            m_processing_queue.notify([&finished] { finished = true; });
        }));
        m_processing_queue.run_tasks_until([&finished] { return finished; });
        // Raises the exception of a failed step here; the handlers below note the frame as lost
        // and return false, so it is not published.
        final_task.get();
        return true;
    } catch (const std::exception& e) {
        ZYK_LOG(get_logger(), severity_level::error) << "recognizer::process(): unexpected exception: " << e.what();
        note_lost(f.frame_number, std::string("processing it failed: ") + e.what());
    } catch (...) {
        ZYK_LOG(get_logger(), severity_level::error) << "recognizer::process(): unexpected exception";
        note_lost(f.frame_number, "processing it failed: unknown error");
    }
    return false;
}

// Every active entry must come after its dependencies. Checked before any
// task starts, so that no feature is still working on the frame when the
// failed frame is handed back.
void recognizer::impl::check_feature_order() const
{
    // Registry order decides: if B depends on A, A has to stand before B. A dependency that is not
    // active fails as well, since it is never placed.
    id_set placed;
    for (const auto& entry : m_registry) {
        if (!m_active_ids.contains(entry.id)) {
            continue;
        }
        for_each_dependency(entry, [&](std::uint64_t d) {
            if (!placed.contains(d)) {
                ZYK_THROW(std::logic_error, "recognizer: no feature instance with id " << static_cast<std::int64_t>(d)
                                                << " exists when requested as dependency for feature "
                                                << static_cast<std::int64_t>(entry.id) << ". ensure feature list order is correct.");
            }
        });
        placed.insert(entry.id);
    }
}

async::shared_task<frame_data*> recognizer::impl::process_async(const async::shared_task<frame_data*>& head)
{
    i_task_scheduler& sched_a = m_primary_scheduler != nullptr ? *m_primary_scheduler : threadpool_sched::instance();
    i_task_scheduler& sched_b = m_secondary_scheduler != nullptr ? *m_secondary_scheduler : threadpool_sched::instance();

    // Has to come before the loop below, where tasks.at(d) relies on each dependency having its
    // task already.
    check_feature_order();

    // Each feature depends on this step, so a frame without a picture fails before any feature
    // sees it.
    const auto first = head.then(async::inline_scheduler(), [](const async::shared_task<frame_data*>& h) {
                               frame_data* frame = h.get();
                               if (frame == nullptr || frame->find_event<full_image_t>() == nullptr) {
                                   ZYK_THROW(std::runtime_error, "full image does not exist!");
                               }
                               // Start of the time that finish_frame() measures, so waiting for a
                               // scheduler counts as processing time.
                               frame->recognizer_start_ns = clock_now_ns();
                               return frame;
                           }).share();

    task_waiter_builder frame_waiter;
    frame_waiter.add(first);
    std::unordered_map<std::uint64_t, async::shared_task<frame_data*>> tasks;
    for (const auto& entry : m_registry) {
        if (!m_active_ids.contains(entry.id)) {
            continue;
        }
        task_waiter_builder dependencies;
        // Added even when the feature has dependencies of its own, and it gives a feature without
        // any something to wait for.
        dependencies.add(first);
        for_each_dependency(entry, [&](std::uint64_t d) { dependencies.add(tasks.at(d)); });
        auto& sched = features::scheduler_slot_of(entry.run_mode) == features::scheduler_slot::secondary ? sched_b : sched_a;
        // The continuation itself returns a task, which then() unwraps. A feature queued for the
        // processing thread thus counts as done after it has run, not when it was queued.
        auto feature_task = dependencies.get_waiter()
                                .then(sched, [this, id = entry.id, first](async::task<void> done) {
                                    return run_feature_task(id, std::move(done), first);
                                })
                                .share();
        // Waits for each feature directly, including those that no other feature depends on.
        frame_waiter.add(feature_task);
        tasks.emplace(entry.id, std::move(feature_task));
    }

    return frame_waiter.get_waiter()
        .then(async::inline_scheduler(),
            [first](async::task<void> done) {
                // Raises a feature's failure again, so finish_frame() and the callbacks are
                // skipped for a failed frame.
                done.get();
                return first.get();
            })
        .then(sched_a, [this](async::task<frame_data*> frame) { return finish_frame(frame.get()); })
        .share();
}

async::task<frame_data*> recognizer::impl::run_feature_task(std::uint64_t id, async::task<void> dependencies,
    const async::shared_task<frame_data*>& first)
{
    // A failed dependency (or first step) fails this feature without running it.
    dependencies.get();
    frame_data* frame = first.get();
    // An instance is created when a frame first needs it, so that frame also pays for the loading.
    // The copied pointer keeps the instance alive while its task is queued.
    std::shared_ptr<interfaces::feature> instance = get_or_create_instance(id);
    if (instance->runs_on_processing_thread()) {
        // Runs on the thread that called process(), which serves this queue until the graph has
        // finished.
        return async::spawn(m_processing_queue, [instance = std::move(instance), frame] { return feature_task_body(instance, frame); });
    }
    return async::make_task(feature_task_body(instance, frame));
}

frame_data* recognizer::impl::finish_frame(frame_data* frame)
{
    frame->process_duration_ns = clock_now_ns() - frame->recognizer_start_ns;
    ++m_processed_frames;
    m_processed_ns += frame->process_duration_ns;
    notify_data_processed(*frame);
    return frame;
}

void recognizer::impl::notify_data_processed(frame_data& f)
{
    // Exclusive because expired callbacks are erased on the way. The lock is held during the
    // calls, so a callback must not register another one. Callbacks run before the frame reaches
    // the output buffer.
    const std::unique_lock lock(m_callbacks_lock);
    for (auto it = m_callbacks.begin(); it != m_callbacks.end();) {
        if (const auto callback = it->lock()) {
            (*callback)(f);
            ++it;
        } else {
            it = m_callbacks.erase(it);
        }
    }
}

void recognizer::impl::set_on_data_processed_callback(const std::weak_ptr<data_processed_callback>& callback)
{
    with_worker_paused([&] {
        const std::unique_lock lock(m_callbacks_lock);
        // Adds to the earlier callbacks instead of replacing them. The caller has to keep its
        // callback alive; an expired one is removed at the next processed frame.
        m_callbacks.push_back(callback);
    });
}

void recognizer::impl::log_average_fps()
{
    if (const auto dropped = m_output_buffer.reset()) {
        note_lost(*dropped, "the recognizer was cleared or its features changed before the frame was taken");
    }
    // Guards the division when no time was measured. 30 frames that took 600,000,000 ns in total
    // give 30 * 1e9 / 6e8 = 50 FPS; idle time between frames does not count.
    if (m_processed_ns != 0) {
        ZYK_LOG(get_logger(), severity_level::info)
            << "Average FPS during session: " << static_cast<double>(m_processed_frames) * 1e9 / static_cast<double>(m_processed_ns);
    }
    m_processed_frames = 0;
    m_processed_ns = 0;
}

void recognizer::impl::set_max_faces(std::int32_t count)
{
    if (count < 0) {
        ZYK_LOG(get_logger(), severity_level::error)
            << "Invalid param for set_max_faces. Faces count must not be a negative value. You set : " << count;
        return;
    }
    m_options.max_faces = static_cast<std::uint32_t>(count);
}

// --- Features --------------------------------------------------------------

const features::feature_registry_entry& recognizer::impl::find_registry_entry(std::uint64_t id) const
{
    for (const auto& entry : m_registry) {
        if (entry.id == id) {
            return entry;
        }
    }
    ZYK_THROW(std::runtime_error, "recognizer: feature is requested but not registered. id " << static_cast<std::int64_t>(id));
}

void recognizer::impl::set_features(id_set ids)
{
    with_worker_paused([&] { apply_features(std::move(ids)); });
}

void recognizer::impl::apply_features(id_set ids)
{
    m_active_ids = std::move(ids);
    // A copy, because collect_dependencies() inserts into m_active_ids during the loop.
    const auto requested = m_active_ids;
    for (const auto id : requested) {
        collect_dependencies(id);
    }
    for (const auto id : m_added_ids) {
        collect_dependencies(id);
    }
    {
        const std::unique_lock lock(m_instances_lock);
        // When the features change twice with no instance used in between, the live map is empty
        // the second time. The ids recorded at the first change then stay, so those instances
        // still count as previously live.
        if (!m_live_instances.empty()) {
            m_previously_live_ids.clear();
            for (auto& [id, instance] : m_live_instances) {
                m_previously_live_ids.insert(id);
                // Parked instead of destroyed, so a feature that is needed again does not have to
                // load its data anew.
                m_parked_instances[id] = std::move(instance);
            }
            m_live_instances.clear();
        }
    }
    log_average_fps();
}

void recognizer::impl::collect_dependencies(std::uint64_t id)
{
    const auto deps = find_registry_entry(id).deps;
    for (const auto d : deps) {
        if (d == 0) {
            break;
        }
        // Recursing just for a new id visits a shared dependency once and ends on a cycle. If 3
        // needs 2 and 2 needs 1, a request for 3 gives {1, 2, 3}.
        if (m_active_ids.insert(d).second) {
            collect_dependencies(d);
        }
    }
}

// The returned reference survives later insertions, as unordered_map does not move its elements,
// but not the next change of features, which empties the live map.
std::shared_ptr<interfaces::feature>& recognizer::impl::get_or_create_instance(std::uint64_t id)
{
    {
        const std::shared_lock lock(m_instances_lock);
        if (const auto it = m_live_instances.find(id); it != m_live_instances.end()) {
            return it->second;
        }
    }
    const std::unique_lock lock(m_instances_lock);
    // Looked up again because another thread may have added the instance between the two locks.
    if (const auto it = m_live_instances.find(id); it != m_live_instances.end()) {
        return it->second;
    }
    if (const auto parked = m_parked_instances.find(id); parked != m_parked_instances.end()) {
        auto instance = std::move(parked->second);
        m_parked_instances.erase(parked);
        // An instance in use right up to the last change carries on with its state; one that sat
        // out longer is cleaned first. With 1 and 2 live, a switch to 1 alone, some frames, and
        // then a switch to 2 records just 1 as previously live, so 2 is cleaned.
        if (!m_previously_live_ids.contains(id)) {
            instance->clean();
        }
        return m_live_instances.emplace(id, std::move(instance)).first->second;
    }
    // The factory runs under the exclusive lock, so it must not request another instance. If it
    // throws, nothing is stored and the next request tries again.
    auto instance = find_registry_entry(id).factory(m_options);
    return m_live_instances.emplace(id, std::move(instance)).first->second;
}

void recognizer::impl::add_feature(const std::shared_ptr<interfaces::feature>& f, const interfaces::recognizer::feature_ids& deps,
    bool on_processing_thread)
{
    features::feature_registry_entry entry;
    entry.id = f->get_id();
    // Hands out the caller's own object instead of making one, so the registry shares ownership of
    // it.
    entry.factory = [f](features::options_storage&) { return f; };
    std::size_t i = 0;
    for (const auto d : deps) {
        // Thrown before the registry is touched, so too many dependencies leave the recognizer as
        // it was.
        if (i >= entry.deps.size()) {
            throw std::out_of_range("invalid array<T, N> subscript");
        }
        entry.deps[i++] = features::feature_id_to_class_id(d);
    }
    entry.run_mode = on_processing_thread ? features::run_mode::secondary : features::run_mode::light;
    with_worker_paused([&] {
        // Placed last, behind its already registered dependencies, as check_feature_order()
        // requires.
        m_registry.push_back(std::move(entry));
        m_added_ids.insert(f->get_id());
    });
    // Applies the same ids again to bring in the new feature's dependencies; this also parks the
    // live instances.
    set_features(m_active_ids);
}

void recognizer::impl::remove_feature(const std::shared_ptr<interfaces::feature>& f)
{
    const auto id = f->get_id();
    with_worker_paused([&] {
        // Removes each entry with this id, including a built-in one that shares it.
        std::erase_if(m_registry, [id](const features::feature_registry_entry& e) { return e.id == id; });
        m_added_ids.erase(id);
    });
    set_features(m_active_ids);
}

// --- Public object ---------------------------------------------------------

recognizer::impl& impl_of(recognizer& owner) noexcept
{
    return *owner.m_impl;
}

recognizer::recognizer(std::int32_t mode, std::int32_t frame_credit, const std::string& ftk_model_folder, const std::string& classifier_path)
    : m_impl(new impl(*this, mode, frame_credit, ftk_model_folder, classifier_path))
{
}

recognizer::~recognizer()
{
    // The worker calls back into this object through m_owner, so the impl, whose destructor stops
    // it, must go while this object still exists.
    delete m_impl;
}

std::shared_ptr<interfaces::feature> recognizer::get_feature(interfaces::feature_id id)
{
    // Creates the instance when needed, even for a feature that is not active, so it can be had
    // before the first frame.
    return m_impl->get_or_create_instance(features::feature_id_to_class_id(id));
}

void recognizer::set_features(const feature_ids& ids)
{
    std::set<std::uint64_t> classes;
    for (const auto id : ids) {
        classes.insert(features::feature_id_to_class_id(id));
    }
    // Applies to this overload alone: set_features_ids() takes its ids as given and adds no
    // triggers.
    if (classes.contains(features::feature_id_to_class_id(interfaces::feature_id::face_tracking))) {
        // Face tracking asked for by number brings its triggers.
        for (const auto trigger : features::face_tracking_triggers()) {
            classes.insert(trigger);
        }
    }
    m_impl->set_features(std::move(classes));
}

void recognizer::set_features_ids(std::set<std::uint64_t> ids)
{
    m_impl->set_features(std::move(ids));
}

const std::set<std::uint64_t>& recognizer::get_features() const
{
    // Refers to the live set, dependencies included, so its content changes with the next call
    // that sets features.
    return m_impl->active_ids();
}

void recognizer::add_feature(const std::shared_ptr<interfaces::feature>& f, const feature_ids& deps, bool on_processing_thread)
{
    m_impl->add_feature(f, deps, on_processing_thread);
}

void recognizer::remove_feature(const std::shared_ptr<interfaces::feature>& f)
{
    m_impl->remove_feature(f);
}

void recognizer::set_max_faces(std::int32_t count)
{
    m_impl->set_max_faces(count);
}

void recognizer::set_video_processing_flag(bool on)
{
    m_impl->options().video_processing = on;
}

void recognizer::set_stored_flag(bool value)
{
    m_impl->stored_flag = value;
}

bool recognizer::get_stored_flag() const
{
    return m_impl->stored_flag;
}

bool recognizer::probe()
{
    return true;
}

void recognizer::set_pipeline_mode(std::int32_t mode)
{
    m_impl->clear();
    // The number is stored unchecked, and a negative one wraps to a large unsigned value: -1
    // becomes 4294967295.
    m_impl->options().pipeline_mode = static_cast<features::face_pipeline_mode>(static_cast<std::uint32_t>(mode));
}

bool recognizer::process(zyk::frame_data& frame)
{
    // Bypasses both buffers and the credits: the frame is processed in place and the caller waits
    // for the result.
    return m_impl->process(frame);
}

void recognizer::push_frame_data(const std::shared_ptr<zyk::frame_data>& frame)
{
    // The pointer must not be null. If an older frame was still waiting, *frame holds that one
    // afterwards.
    push_frame_data_direct(*frame);
}

bool recognizer::pop_frame_data(const std::shared_ptr<zyk::frame_data>& frame)
{
    return pop_frame_data_direct(*frame);
}

void recognizer::push_frame_data_direct(zyk::frame_data& frame)
{
    m_impl->push_frame_data_direct(frame);
}

bool recognizer::pop_frame_data_direct(zyk::frame_data& frame)
{
    return m_impl->pop_frame_data_direct(frame);
}

std::optional<std::string> recognizer::frame_lost(std::uint64_t frame_number) const
{
    return m_impl->frame_lost(frame_number);
}

void recognizer::wait_for_output(std::chrono::milliseconds timeout)
{
    m_impl->wait_for_output(timeout);
}

void recognizer::start()
{
    m_impl->set_run_state(running);
}

void recognizer::pause()
{
    m_impl->pause();
}

void recognizer::stop()
{
    m_impl->stop();
}

void recognizer::clear()
{
    m_impl->clear();
}

void recognizer::set_on_data_processed_callback(const std::weak_ptr<data_processed_callback>& callback)
{
    m_impl->set_on_data_processed_callback(callback);
}

void recognizer::set_egl_context_state()
{
    m_impl->options().gl_context.on_state_changed();
}

} // namespace zyk
