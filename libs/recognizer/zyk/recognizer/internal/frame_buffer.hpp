#pragma once

#include <zyk/types/frame_data.hpp>
#include <zyk/utils/logging.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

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
    // record. True when an older frame waited there (and is now in `f`).
    bool push(frame_data& f)
    {
        const std::lock_guard lock(m_mutex);
        const bool replaced = m_ready;
        Storage::exchange(m_slot, f);
        m_ready = true;
        return replaced;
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

    // Drops the waiting frame; its frame number, or nothing when none waited.
    std::optional<std::uint64_t> reset()
    {
        const std::lock_guard lock(m_mutex);
        std::optional<std::uint64_t> dropped;
        if (m_ready) {
            dropped = m_slot.frame_number;
        }
        m_ready = false;
        m_slot = frame_data();
        return dropped;
    }

    [[nodiscard]] bool ready() const noexcept { return m_ready; }

private:
    std::atomic<bool> m_ready{false};
    std::mutex m_mutex;
    frame_data m_slot;
};

} // namespace zyk
