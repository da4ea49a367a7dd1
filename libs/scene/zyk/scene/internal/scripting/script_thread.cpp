#include <zyk/scene/internal/scripting/script_thread.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/utils/let_go.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace zyk::scripting {

namespace {

std::atomic<std::size_t> g_stalled_runs{0};
std::atomic<bool> g_let_go{false};

// How often a waiting caller looks at what the run shows of itself.
constexpr std::chrono::milliseconds longest_check{50};

// What the thread's entry in /proc says: asleep in the kernel (it waits for
// an event, a lock, a file: S or D), or running or only waiting for a
// processor, which a busy machine may give it late. Unknown where the entry
// cannot be read.
thread_state read_thread_state(int tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return thread_state::unknown;
    }
    // "<tid> (<name>) <state> ...": the name is at most 16 bytes, but may
    // hold parentheses and spaces.
    char text[256];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) {
        return thread_state::unknown;
    }
    text[length] = '\0';
    const char* name_end = std::strrchr(text, ')');
    if (name_end == nullptr || name_end[1] != ' ' || name_end[2] == '\0') {
        return thread_state::unknown;
    }
    return name_end[2] == 'S' || name_end[2] == 'D' ? thread_state::sleeps : thread_state::runs;
}

std::atomic<thread_state_reader> g_thread_state_reader{nullptr};

thread_state state_of_thread(pid_t tid)
{
    const thread_state_reader reader = g_thread_state_reader.load();
    return (reader != nullptr ? reader : &read_thread_state)(static_cast<int>(tid));
}

} // namespace

std::chrono::nanoseconds run_time_given(
    std::chrono::nanoseconds gap, std::chrono::nanoseconds period, bool runs, std::chrono::nanoseconds work) noexcept
{
    const std::chrono::nanoseconds counted = std::clamp(gap, std::chrono::nanoseconds{0}, 2 * period);
    return runs ? std::clamp(work, std::chrono::nanoseconds{0}, counted) : counted;
}

void set_thread_state_reader(thread_state_reader reader) noexcept
{
    g_thread_state_reader.store(reader);
}

struct script_thread::state {
    std::mutex mutex;
    // A job was given, or the thread is to end.
    std::condition_variable wake;
    // A job came back, the thread took no job, or it stalled.
    std::condition_variable changed;
    std::function<void()> job;
    std::exception_ptr error;
    bool given = false;
    // A job was given and has not come back.
    bool busy = false;
    // The job came back to the caller that waits for it.
    bool done = false;
    // A caller waits for the job (it did not give up waiting).
    bool waited = false;
    bool stop = false;
    std::atomic<bool> stalled{false};
    // How long, by the clock of the time limits, a run may give no sign of
    // its end: neither look nor use the processor, or stay in bounded work
    // without a look.
    std::chrono::milliseconds patience{0};
    // How long a run may go without a look, whatever it does.
    std::chrono::milliseconds last_end{0};
    // The bound of the last job given.
    std::chrono::milliseconds bound{0};
    // What the thread's runs show of themselves.
    js::run_watch watch;
    // What the waiters saw of the job given last, kept from one wait for it
    // to the next: the looks counted at the last check, the work done then,
    // the work done when the looks last changed or bounded work was seen,
    // the time the run was given so far (its run time, below), how much of
    // it had passed when every check began to find the run quiet (max: the
    // last check did not) and when a check last saw the looks change (or
    // the job was given), and when, by the clock of the time limits, the
    // last check was made.
    std::uint64_t looks = 0;
    std::chrono::nanoseconds work_seen{0};
    std::chrono::nanoseconds work_at_look{0};
    std::chrono::nanoseconds run_time{0};
    std::chrono::nanoseconds quiet_since = std::chrono::nanoseconds::max();
    std::chrono::nanoseconds looked_at{0};
    std::chrono::steady_clock::time_point checked_at;
    // Of the checks since then that found the run in bounded work, how many
    // found its thread asleep in the kernel, and how many did not (it ran,
    // waited for a processor, or its state could not be read).
    int held_asleep = 0;
    int held_awake = 0;
    // The thread's work clock, once it runs.
    js::thread_work_clock work_clock;
    // The thread's id in the kernel, once it runs.
    std::atomic<pid_t> tid{0};
    // The job given last came back, and its thread is about to say so
    // (it may wait for this state's mutex meanwhile).
    std::atomic<bool> returned{false};
    std::thread thread;
    // The thread's id, kept once the thread is left to a stalled run.
    std::thread::id id;

    // The thread's work so far.
    [[nodiscard]] std::chrono::nanoseconds work() const { return work_clock.now(); }

    // Leaves the thread to its run, which is stalled: from its next look on
    // the run ends, and runs nothing more (js::run_watch).
    void let_go()
    {
        // Release: the run, and the process's services it would reach
        // (zyk::thread_let_go), see it before anything its caller then
        // takes down.
        watch.let_go.store(true, std::memory_order_release);
        stalled = true;
        g_let_go = true;
        ++g_stalled_runs;
        // At once: whoever holds the thread may outlive the run, or never
        // end, and the thread ends by itself when the run does.
        thread.detach();
        changed.notify_all();
    }

    // A job is given at `now`: what it shows of itself is watched from then
    // on.
    void watch_from(std::chrono::steady_clock::time_point now)
    {
        looks = watch.looks.load(std::memory_order_relaxed);
        work_seen = work();
        work_at_look = work_seen;
        run_time = std::chrono::nanoseconds{0};
        quiet_since = std::chrono::nanoseconds::max();
        looked_at = run_time;
        checked_at = now;
        held_asleep = 0;
        held_awake = 0;
    }

    // Whether the job that goes on stalled, by what it shows at `now`, a
    // check that came `period` after the one before unless the waiting
    // thread was held:
    // - busy: the bound of work since its last look, outside bounded work
    //   (script code that never asks for the time; a busy machine only
    //   makes it later);
    // - quiet: for the patience of its run time, every check found no look,
    //   no work, and its thread asleep in the kernel (a thread that a busy
    //   machine runs late is not quiet, however little it gets done; one
    //   whose state cannot be read neither);
    // - held in bounded work (a native call that waits, or naps and polls)
    //   with no look for the patience of its run time, its thread found
    //   asleep at most of the checks since its last look: a call that works
    //   on, however little processor a busy machine gives it, ends by
    //   itself;
    // - held past the last end: no look for that long of its run time,
    //   whatever it does (a native call that works on for ever, a thread
    //   whose state cannot be read), so that every wait has an end.
    // Its run time is the time it was given (run_time_given): a stopped or
    // starved process loses none of its effects' runs.
    bool stalls(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds period)
    {
        if (returned.load(std::memory_order_relaxed)) {
            return false;
        }
        const std::uint64_t seen = watch.looks.load(std::memory_order_relaxed);
        const std::chrono::nanoseconds worked = work();
        const bool looked = seen != looks;
        const bool bounded = watch.bounded.load(std::memory_order_relaxed) > 0;
        const pid_t id = tid.load(std::memory_order_relaxed);
        const thread_state state = id != 0 ? state_of_thread(id) : thread_state::unknown;
        const bool asleep = state == thread_state::sleeps;
        run_time += run_time_given(now - checked_at, period, state == thread_state::runs, worked - work_seen);
        checked_at = now;
        if (looked || worked != work_seen || !asleep) {
            quiet_since = std::chrono::nanoseconds::max();
        } else if (quiet_since == std::chrono::nanoseconds::max()) {
            quiet_since = run_time;
        }
        if (looked) {
            looked_at = run_time;
            held_asleep = 0;
            held_awake = 0;
        }
        if (looked || bounded) {
            work_at_look = worked;
        }
        if (bounded) {
            ++(asleep ? held_asleep : held_awake);
        }
        looks = seen;
        work_seen = worked;
        return worked - work_at_look >= bound || (run_time >= quiet_since && run_time - quiet_since >= patience)
            || (bounded && run_time - looked_at >= patience && held_asleep > held_awake)
            || run_time - looked_at >= last_end;
    }

    // Waits until `ready` holds while the running job shows that it will
    // end, and at most until `deadline` by the clock of the time limits.
    template<typename Ready>
    run_outcome wait(std::unique_lock<std::mutex>& lock, Ready ready, std::chrono::steady_clock::time_point deadline)
    {
        using clock = std::chrono::steady_clock;
        const auto check = std::clamp(
            std::chrono::duration_cast<std::chrono::milliseconds>(bound / 8), std::chrono::milliseconds{1}, longest_check);
        for (;;) {
            if (stalled) {
                return run_outcome::stalled;
            }
            if (changed.wait_until(lock, clock::now() + check, [&] { return ready() || stalled; })) {
                return stalled ? run_outcome::stalled : run_outcome::came;
            }
            const clock::time_point now = js::limit_time();
            if (stalls(now, check)) {
                let_go();
                return run_outcome::stalled;
            }
            if (deadline != clock::time_point::max() && now >= deadline) {
                return run_outcome::late;
            }
        }
    }
};

script_thread::script_thread(std::chrono::milliseconds patience, std::chrono::milliseconds last_end)
    : m_state(std::make_shared<state>())
{
    m_state->patience = patience;
    m_state->last_end = std::max(last_end, patience);
    m_state->thread = std::thread([s = m_state] { serve(s); });
    m_state->id = m_state->thread.get_id();
    m_state->work_clock = js::thread_work_clock(m_state->thread.native_handle());
}

script_thread::~script_thread()
{
    state& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.busy && !s.stalled) {
        // A run that its caller stopped waiting for: waited for as any.
        s.wait(lock, [&] { return !s.busy; }, std::chrono::steady_clock::time_point::max());
    }
    if (s.stalled) {
        // The run goes on alone (its thread was let go when it stalled); the
        // state stays with it.
        return;
    }
    s.stop = true;
    lock.unlock();
    s.wake.notify_one();
    s.thread.join();
}

run_outcome script_thread::run(std::function<void()> job, std::chrono::milliseconds bound,
    std::optional<std::chrono::milliseconds> wait_at_most)
{
    state& s = *m_state;
    if (std::this_thread::get_id() == s.id) {
        job();
        return run_outcome::came;
    }
    using clock = std::chrono::steady_clock;
    // By the clock of the time limits (a test's, say).
    const clock::time_point deadline = wait_at_most ? js::limit_time() + *wait_at_most : clock::time_point::max();
    std::unique_lock lock(s.mutex);
    if (s.busy) {
        if (const run_outcome before = s.wait(lock, [&] { return !s.busy; }, deadline); before != run_outcome::came) {
            return before;
        }
    }
    if (s.stalled) {
        return run_outcome::stalled;
    }
    s.busy = true;
    s.done = false;
    s.waited = true;
    s.bound = bound;
    s.job = std::move(job);
    s.given = true;
    s.returned = false;
    s.watch_from(js::limit_time());
    s.wake.notify_one();
    const run_outcome outcome = s.wait(lock, [&] { return s.done; }, deadline);
    if (outcome == run_outcome::late) {
        // The job goes on alone; the next run waits for it.
        s.waited = false;
    }
    if (outcome != run_outcome::came) {
        return outcome;
    }
    s.busy = false;
    s.done = false;
    s.waited = false;
    const std::exception_ptr error = std::exchange(s.error, nullptr);
    s.changed.notify_all();
    lock.unlock();
    if (error) {
        std::rethrow_exception(error);
    }
    return run_outcome::came;
}

bool script_thread::stalled() const noexcept
{
    return m_state->stalled;
}

bool script_thread::busy() const noexcept
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->busy;
}

std::size_t stalled_script_runs() noexcept
{
    return g_stalled_runs.load();
}

bool script_threads_let_go() noexcept
{
    return g_let_go.load();
}

void end_process(int status) noexcept
{
    std::fflush(nullptr);
    if (script_threads_let_go()) {
        std::_Exit(status);
    }
    std::exit(status);
}

void script_thread::serve(const std::shared_ptr<state>& s)
{
    // Named for itself: a thread takes its maker's name (the render
    // thread's, say) otherwise.
    pthread_setname_np(pthread_self(), "effect_script");
    s->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // The scripts run here show their looks and bounded work, and once the
    // thread is let go, the process's services pass it by.
    js::set_run_watch(&s->watch);
    set_let_go_flag(&s->watch.let_go);
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return s->given || s->stop; });
        if (!s->given) {
            set_let_go_flag(nullptr);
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
        s->returned = true;
        lock.lock();
        if (s->stalled) {
            // Its caller went on long ago: nothing more runs here, and what
            // the thread does as it ends (its thread-local objects' last
            // records) still passes the host by.
            static const std::atomic<bool> let_go_for_good{true};
            set_let_go_flag(&let_go_for_good);
            js::set_run_watch(nullptr);
            --g_stalled_runs;
            return;
        }
        if (s->waited) {
            s->error = error;
            s->done = true;
        } else {
            // Nobody waits for it any more: what it raised goes with it.
            s->busy = false;
        }
        s->changed.notify_all();
    }
}

} // namespace zyk::scripting
