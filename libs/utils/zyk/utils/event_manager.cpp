/*
 * Delivers an event either by running callbacks on the caller's thread or by appending it to
 * per-subscriber queues, which a taker empties in one swap. Producer and taker meet under the
 * queue's own lock, where a count of awaited types with something pending decides when the taker
 * goes on. The subscriber and callback tables are read without a lock, so they must be complete
 * before events flow.
 */
#include <zyk/utils/event_manager.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zyk {
event_manager::event_manager(std::chrono::milliseconds stop_poll)
    : m_stop_poll(stop_poll)
{
}

event_manager::~event_manager()
{
    // Must precede the loop: a taker still waiting for an awaited type would keep the count above
    // zero for ever.
    stop();
    while (m_takers.load() != 0) {
        std::this_thread::yield();
    }
}

event_manager::queue& event_manager::queue_of(std::uint64_t h_id)
{
    std::lock_guard guard(m_queues_lock);
    auto& slot = m_queues[h_id];
    if (!slot) {
        slot = std::make_unique<queue>();
    }
    // Stays valid after the lock is released: a rehash moves the pointers, not the queues, and no
    // entry is erased.
    return *slot;
}

void event_manager::add_handler(std::uint64_t h_id, const subscription& s)
{
    auto& handlers = m_subscribers[s.first];
    // A type awaited twice would be listed twice but counted once, so `ready` could never reach
    // the size of `awaited`.
    ZYK_ASSERT(std::find(handlers.begin(), handlers.end(), h_id) == handlers.end());
    ZYK_ASSERT(!m_stopped);
    handlers.push_back(h_id);
    if (s.second) {
        queue_of(h_id).awaited.push_back(s.first);
    }
}

void event_manager::add_event_callback(std::uint64_t type_id, event_callback callback)
{
    m_callbacks[type_id].push_back(std::move(callback));
}

void event_manager::send_event(const shared_event& event, std::uint64_t type_id)
{
    const auto found = m_callbacks.find(type_id);
    if (found == m_callbacks.end()) {
        return;
    }
    for (const auto& callback : found->second) {
        callback(event);
    }
}

void event_manager::post_event(const shared_event& event, std::uint64_t type_id)
{
    const auto found = m_subscribers.find(type_id);
    if (found == m_subscribers.end()) {
        return;
    }
    for (const auto h_id : found->second) {
        auto& q = queue_of(h_id);
        // Awaited types are only added at subscription, before events flow.
        const bool awaited = std::find(q.awaited.begin(), q.awaited.end(), type_id) != q.awaited.end();
        std::lock_guard guard(q.lock);
        auto& pending = q.pending[type_id];
        // Counts types, not events: with 5 and 9 awaited, two events of type 5 leave `ready` at 1
        // and the first 9 makes it 2.
        if (awaited && pending.empty()) {
            ++q.ready;
        }
        pending.push_back(event);
        if (q.ready == q.awaited.size()) {
            q.ready_signal.notify_one();
        }
    }
}

event_map event_manager::take_events(std::uint64_t h_id)
{
    // The destructor waits until no taker is left inside.
    struct taker_count {
        std::atomic<int>& count;
        explicit taker_count(std::atomic<int>& c)
            : count(c)
        {
            ++count;
        }
        ~taker_count() { --count; }
    } inside(m_takers);

    auto& q = queue_of(h_id);
    event_map taken;
    // Declared after `inside`, so the queue is unlocked before the taker count drops and the
    // destructor may free the queue.
    std::unique_lock guard(q.lock);
    while (q.ready != q.awaited.size() && !m_stopped) {
        q.ready_signal.wait_for(guard, m_stop_poll);
    }
    // The swap leaves no type pending, so the count restarts at zero under the same lock.
    q.ready = 0;
    taken.swap(q.pending);
    return taken;
}

void event_manager::stop()
{
    m_stopped = true;
    std::lock_guard guard(m_queues_lock);
    for (auto& [h_id, q] : m_queues) {
        // Under the queue's lock, so that a taker between its check and its
        // wait cannot miss the wake-up.
        std::lock_guard queue_guard(q->lock);
        q->ready_signal.notify_all();
    }
}

} // namespace zyk
