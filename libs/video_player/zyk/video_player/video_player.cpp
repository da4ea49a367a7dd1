#include <zyk/video_player/video_player.hpp>

#include <zyk/utils/clock.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace zyk {

namespace {

constexpr std::int64_t max_wait_us = std::int64_t{24} * 3600 * 1000000;

} // namespace

class video_player::p_impl : public logged_object {
public:
    p_impl() : logged_object("video_player") {}
    ~p_impl() override = default;

    std::unordered_set<video_texture*> textures;
    // Textures whose file could not be opened: they count as playing but can
    // never advance, so the thread leaves them out instead of spinning on
    // them. Each is reported once.
    std::unordered_set<video_texture*> broken;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake_up;
    std::atomic<bool> wake{false};
    std::atomic<bool> running{false};
    std::int64_t stamp = 0;

    void start()
    {
        const std::lock_guard lock(mutex);
        if (running) {
            return;
        }
        stamp = monotonic_count();
        running = true;
        thread = std::thread([this] {
            while (running) {
                run();
            }
        });
    }

    void stop()
    {
        {
            const std::lock_guard lock(mutex);
            running = false;
        }
        wake_up.notify_all();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
            }
            thread.join();
        }
    }

    // Sets the wake flag when the texture plays. Call without the lock.
    void wake_for(video_texture* texture)
    {
        if (!texture || wake) {
            return;
        }
        std::unique_lock lock(mutex);
        if (wake || texture->get_state().playback != video_playback::playing) {
            return;
        }
        // The thread is idle (or not yet at its first wait): the time before
        // now was not played. The thread stamps again when it wakes.
        stamp = monotonic_count();
        wake = true;
        lock.unlock();
        wake_up.notify_one();
    }

    // True when the thread may advance the texture: it plays and could be
    // opened. A playing texture that cannot be opened is reported once.
    bool advanceable(video_texture* texture)
    {
        if (!texture->is_playing()) {
            return false;
        }
        if (texture->state_flag()) {
            broken.erase(texture);
            return true;
        }
        if (broken.insert(texture).second) {
            ZYK_LOG_ERROR(get_logger()) << "a playing video could not be opened; it is not advanced";
        }
        return false;
    }

    // One turn of the thread.
    void run()
    {
        std::unique_lock lock(mutex);
        if (!wake) {
            wake_up.wait(lock, [this] { return !running || wake; });
            if (!running) {
                return;
            }
            stamp = monotonic_count();
        }

        video_texture* due = nullptr;
        std::int64_t due_in = 0;
        for (auto* texture : textures) {
            if (!advanceable(texture)) {
                continue;
            }
            const std::int64_t t = texture->time_to_next_frame();
            if (!due || t < due_in) {
                due = texture;
                due_in = t;
            }
        }
        if (!due) {
            wake = false;
            return;
        }

        if (due_in != 0) {
            // The wait releases the lock, so commands and registrations go on
            // meanwhile; other wake-ups sleep again. A stop ends the wait at
            // once: a picture stamped far ahead (a damaged file) must not hold
            // up the caller of stop for that long. A wait is cut at a day; the
            // next turn waits on.
            const auto wait = std::chrono::microseconds(std::min<std::int64_t>(due_in, max_wait_us));
            wake_up.wait_for(lock, wait, [this] { return !running; });
            if (!running) {
                return;
            }
        }

        const std::int64_t now = monotonic_count();
        const std::int64_t elapsed = (now - stamp) / 1000;
        stamp = now;
        for (auto* texture : textures) {
            if (advanceable(texture)) {
                texture->decode_frame_at(elapsed);
            }
        }
    }
};

video_player::video_player() : m_impl(std::make_unique<p_impl>())
{
    m_impl->start();
}

video_player::~video_player()
{
    m_impl->stop();
}

void video_player::start()
{
    m_impl->start();
}

void video_player::stop()
{
    m_impl->stop();
}

void video_player::add_video(video_texture* texture)
{
    if (!texture) {
        return;
    }
    {
        const std::lock_guard lock(m_impl->mutex);
        m_impl->textures.insert(texture);
    }
    m_impl->wake_for(texture);
}

void video_player::remove_video(video_texture* texture)
{
    const std::lock_guard lock(m_impl->mutex);
    m_impl->textures.erase(texture);
    m_impl->broken.erase(texture);
}

void video_player::post_command(video_texture* texture, std::function<void()> command)
{
    {
        const std::function<void()> task = std::move(command);
        const std::lock_guard lock(m_impl->mutex);
        task();
    }
    m_impl->wake_for(texture);
}

bool video_player::advance(std::int64_t elapsed)
{
    bool advanced = false;
    for (auto* texture : m_impl->textures) {
        if (texture->is_playing()) {
            texture->decode_frame_at(elapsed);
            advanced = true;
        }
    }
    return advanced;
}

std::unique_ptr<video_texture> video_player::make_video_texture(
    const std::string& file_name, const video_size_check& check)
{
    return std::make_unique<video_texture_impl>(file_name, check);
}

} // namespace zyk
