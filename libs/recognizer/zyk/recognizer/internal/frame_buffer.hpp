#pragma once

#include <zyk/types/frame_data.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <mutex>

namespace zyk {

// Storage of a frame buffer that moves records by swapping them, so that no
// frame is ever copied.
struct swapable_storage {
    static void exchange(frame_data& slot, frame_data& other) noexcept { slot.swap(other); }
};

// A single slot holding the newest frame. A push replaces what waits there.
template<typename Storage>
class frame_buffer : public logged_object {
public:
    explicit frame_buffer(const char* channel)
        : logged_object(channel)
    {
    }

    // Swaps `f` into the slot; `f` gets the unconsumed older frame or an empty
    // record.
    void push(frame_data& f)
    {
        const std::lock_guard lock(m_mutex);
        Storage::exchange(m_slot, f);
        m_ready = true;
    }

    // Swaps the waiting frame into `f`; false (and `f` untouched) when none.
    bool try_pop(frame_data& f)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_ready) {
            return false;
        }
        Storage::exchange(m_slot, f);
        m_slot = frame_data();
        m_ready = false;
        return true;
    }

    void reset()
    {
        const std::lock_guard lock(m_mutex);
        m_ready = false;
        m_slot = frame_data();
    }

    [[nodiscard]] bool ready() const noexcept { return m_ready; }

private:
    std::atomic<bool> m_ready{false};
    std::mutex m_mutex;
    frame_data m_slot;
};

} // namespace zyk
