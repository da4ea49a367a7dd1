#pragma once

// Small features for the recognizer tests: they count their frames and cleans
// and stamp a marker into every frame they see.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zyk::test {

// The number a test gives a frame, and the number of features that saw it.
using frame_number_event = simple_event<int, 9101>;
using seen_by_event = simple_event<int, 9102>;

// A small picture: the recognizer refuses frames without one.
inline void add_picture(frame_data& f)
{
    f.add_full_img(full_image_t(
        bpc8_image_t({4, 4}, color_plane_vector(std::vector<std::uint8_t>(4 * 4 * 3)), interfaces::pixel_format::bgr)));
}

// Numbers a frame (and gives it a picture, so that it can be processed).
inline void number_frame(frame_data& f, int n)
{
    f.add_event(allocate_unique<frame_number_event>(n));
    add_picture(f);
}

[[nodiscard]] inline int frame_number(const frame_data& f)
{
    const auto* e = f.find_event<frame_number_event>();
    return e ? e->value : -1;
}

template<typename Tag>
class counting_feature : public features::base<counting_feature<Tag>> {
public:
    counting_feature()
        : features::base<counting_feature<Tag>>("counting")
    {
    }

    void process_impl(frame_data& f) override
    {
        ++frames;
        if (fail) {
            throw std::runtime_error("counting feature failed");
        }
        f.replace_event(allocate_unique<seen_by_event>(frames.load()));
    }
    void reset() override
    {
        ++resets;
        if (fail_reset) {
            throw std::runtime_error("counting feature cannot forget");
        }
    }

    std::atomic<int> frames{0};
    std::atomic<int> resets{0};
    std::atomic<bool> fail{false};
    std::atomic<bool> fail_reset{false};
};

struct tag_a;
struct tag_b;
using feature_a = counting_feature<tag_a>;
using feature_b = counting_feature<tag_b>;

} // namespace zyk::test
