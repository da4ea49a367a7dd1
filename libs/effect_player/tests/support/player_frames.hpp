#pragma once

// Camera frames for a player's recognizer, and waiting for them to come out
// processed.

#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zyk::testing {

enum class face { none, tracked };

// A grey RGB picture with a face-tracking result whose one face is present
// or not.
inline frame_data camera_frame(std::uint64_t number, face kind, std::uint32_t width = 64, std::uint32_t height = 48)
{
    frame_data data;
    data.frame_number = number;
    auto result = allocate_unique<ftk_recognition_result>();
    result->faces.resize(1);
    result->faces[0].face_rect.valid = kind == face::tracked ? 1 : 0;
    data.add_event(std::move(result));
    const auto pixels = std::size_t{width} * height * 3;
    data.add_full_img(full_image_t(bpc8_image_t(image_format(width, height),
        color_plane_vector(std::vector<std::uint8_t>(pixels, 0x80)), interfaces::pixel_format::rgb)));
    return data;
}

// Polls `done` until it holds; fails the test after a minute (a hang, not a
// slow machine).
inline void wait_until(const std::function<bool()>& done)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            FAIL() << "gave up waiting";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits for the recognizer's next processed frame and takes it.
inline frame_data wait_for_processed_frame(recognizer& r)
{
    frame_data out;
    wait_until([&] { return r.pop_frame_data_direct(out); });
    return out;
}

// Pushes the frame and waits until it comes out processed.
inline frame_data process(recognizer& r, frame_data frame)
{
    r.push_frame_data_direct(frame);
    return wait_for_processed_frame(r);
}

// Takes the player's recognizer callback and notes the number of every
// processed frame.
class processed_frames {
public:
    explicit processed_frames(effect_player::impl& player)
        : m_callback(std::make_shared<effect_player::impl::frame_callback>([this](frame_data& frame) {
            const std::lock_guard lock(m_mutex);
            m_numbers.push_back(frame.frame_number);
        }))
    {
        player.set_recognizer_callback(m_callback);
    }

    [[nodiscard]] std::vector<std::uint64_t> numbers() const
    {
        const std::lock_guard lock(m_mutex);
        return m_numbers;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint64_t> m_numbers;
    std::shared_ptr<effect_player::impl::frame_callback> m_callback;
};

} // namespace zyk::testing
