#pragma once

// Moves events between parts of the engine that do not know each other, in
// two ways at once: callbacks run at once on the producer's thread, and
// per-subscriber queues from which a subscriber takes all its pending events
// when it chooses, optionally waiting until every type it awaits has arrived.
// Producers call send_event and then post_event with the same event.
//
// Subscriptions and callbacks are made before events flow and never removed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyk {

class base_event_iface;

using shared_event = std::shared_ptr<const base_event_iface>;
// Pending events by type id, each list oldest first.
using event_map = std::unordered_map<std::uint64_t, std::vector<shared_event>>;
using event_callback = std::function<void(const shared_event&)>;

class event_manager {
public:
    // An event type id and whether take_events waits for it.
    using subscription = std::pair<std::uint64_t, bool>;

    // A taker without a wake-up still looks at the stop flag every
    // `stop_poll`.
    explicit event_manager(std::chrono::milliseconds stop_poll = std::chrono::milliseconds(300));
    // Stops first, and waits for takers that are still inside take_events.
    ~event_manager();

    event_manager(const event_manager&) = delete;
    event_manager& operator=(const event_manager&) = delete;

    // Subscribes the handler (any id the subscriber chooses) to a type.
    // Subscribing one handler twice to a type, or after this manager's stop,
    // raises std::logic_error.
    void add_handler(std::uint64_t h_id, const subscription& s);
    void add_event_callback(std::uint64_t type_id, event_callback callback);

    // Calls the type's callbacks in registration order, on this thread,
    // with no lock held.
    void send_event(const shared_event& event, std::uint64_t type_id);
    // Queues the event for every subscriber of the type.
    void post_event(const shared_event& event, std::uint64_t type_id);
    // Hands out the subscriber's pending events and empties its queue. With
    // awaited types it first waits until each has at least one pending
    // event, or until the stop.
    [[nodiscard]] event_map take_events(std::uint64_t h_id);

    // From now on no handler can be added and no take waits any more; every
    // waiting taker is woken at once. Only this manager stops: the player
    // stops its own at the start of its shut-down, and other players' go on.
    void stop();
    [[nodiscard]] bool stopped() const noexcept { return m_stopped.load(); }

private:
    struct queue {
        event_map pending;
        std::vector<std::uint64_t> awaited;
        std::uint32_t ready = 0;
        std::mutex lock;
        std::condition_variable ready_signal;
    };

    queue& queue_of(std::uint64_t h_id);

    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_subscribers;
    // Queues are made on first use, possibly by a producer and a taker at
    // once: the map has a lock of its own.
    std::unordered_map<std::uint64_t, std::unique_ptr<queue>> m_queues;
    std::mutex m_queues_lock;
    std::unordered_map<std::uint64_t, std::vector<event_callback>> m_callbacks;
    std::atomic<int> m_takers{0};
    std::atomic<bool> m_stopped{false};
    std::chrono::milliseconds m_stop_poll;
};

} // namespace zyk
