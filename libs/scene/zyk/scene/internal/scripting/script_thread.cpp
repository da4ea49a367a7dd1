#include <zyk/scene/internal/scripting/script_thread.hpp>

#include <zyk/js_engine/context.hpp>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace zyk::scripting {

namespace {

std::atomic<std::size_t> g_stalled_runs{0};

} // namespace

struct script_thread::state {
    std::mutex mutex;
    // A job was given, or the thread is to end.
    std::condition_variable wake;
    // The job came back.
    std::condition_variable came_back;
    // The thread took no job, or stalled: another caller may go on.
    std::condition_variable free;
    std::function<void()> job;
    std::exception_ptr error;
    bool given = false;
    bool busy = false;
    bool done = false;
    bool stop = false;
    std::atomic<bool> stalled{false};
    // The steady clock's count when the job last looked at the clock.
    std::atomic<std::chrono::steady_clock::rep> last_look{0};
    std::thread thread;
    // The thread's id, kept once the thread is left to a stalled run.
    std::thread::id id;
};

script_thread::script_thread() : m_state(std::make_shared<state>())
{
    m_state->thread = std::thread([s = m_state] { serve(s); });
    m_state->id = m_state->thread.get_id();
}

script_thread::~script_thread()
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->stalled) {
        // The run goes on alone (its thread was let go when it stalled); the
        // state stays with it.
        return;
    }
    m_state->stop = true;
    lock.unlock();
    m_state->wake.notify_one();
    m_state->thread.join();
}

bool script_thread::run(std::function<void()> job, std::chrono::milliseconds bound)
{
    state& s = *m_state;
    if (std::this_thread::get_id() == s.id) {
        job();
        return true;
    }
    std::unique_lock lock(s.mutex);
    s.free.wait(lock, [&] { return !s.busy || s.stalled; });
    if (s.stalled) {
        return false;
    }
    s.busy = true;
    s.done = false;
    s.job = std::move(job);
    s.given = true;
    using clock = std::chrono::steady_clock;
    s.last_look = clock::now().time_since_epoch().count();
    s.wake.notify_one();
    for (;;) {
        const clock::time_point look{clock::duration(s.last_look.load())};
        if (s.came_back.wait_until(lock, look + bound, [&] { return s.done; })) {
            break;
        }
        if (clock::now() - clock::time_point{clock::duration(s.last_look.load())} >= bound) {
            s.stalled = true;
            ++g_stalled_runs;
            // Let go at once: whoever holds this object may outlive the run,
            // or never end, and the thread ends by itself when the run does.
            s.thread.detach();
            s.free.notify_all();
            return false;
        }
    }
    s.busy = false;
    const std::exception_ptr error = std::exchange(s.error, nullptr);
    s.free.notify_one();
    lock.unlock();
    if (error) {
        std::rethrow_exception(error);
    }
    return true;
}

bool script_thread::stalled() const noexcept
{
    return m_state->stalled;
}

std::size_t stalled_script_runs() noexcept
{
    return g_stalled_runs.load();
}

void script_thread::serve(const std::shared_ptr<state>& s)
{
    // Named for itself: a thread takes its maker's name (the render
    // thread's, say) otherwise.
    pthread_setname_np(pthread_self(), "effect_script");
    // The scripts run here note their looks at the clock.
    js::set_clock_look_record(&s->last_look);
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return s->given || s->stop; });
        if (!s->given) {
            return;
        }
        std::function<void()> job = std::move(s->job);
        s->job = nullptr;
        s->given = false;
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        job = nullptr;
        lock.lock();
        if (s->stalled) {
            // Its caller went on long ago: nothing more runs here.
            --g_stalled_runs;
            return;
        }
        s->error = error;
        s->done = true;
        s->came_back.notify_all();
    }
}

} // namespace zyk::scripting
