#pragma once

// The common base of every frame source: a camera or a file-driven stand-in
// hands each picture to one frame callback.

#include <zyk/types/full_image.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyk {

class camera_base {
public:
    // Called on the source's own thread with each picture moved in. The
    // pixels may belong to the source: they are valid until the callback
    // returns.
    using frame_callback = std::function<void(full_image_t)>;

    camera_base(const camera_base&) = delete;
    camera_base& operator=(const camera_base&) = delete;
    virtual ~camera_base();

    virtual void metadata_request() = 0;
    virtual void metadata_request_alt() = 0;
    virtual void start() = 0;

    // Asks the source to stop delivering; returns whether it had been asked
    // before.
    virtual bool stop();

    [[nodiscard]] bool stop_requested() const noexcept { return m_stop.load() != 0; }
    [[nodiscard]] const std::vector<std::string>& resolution_names() const noexcept { return m_resolution_names; }
    [[nodiscard]] int selected_resolution() const noexcept { return m_selected_resolution; }

protected:
    explicit camera_base(frame_callback callback);

    frame_callback m_callback;
    std::atomic<std::uint8_t> m_stop{0};
    std::vector<std::string> m_resolution_names;
    int m_selected_resolution = 0;
};

} // namespace zyk
