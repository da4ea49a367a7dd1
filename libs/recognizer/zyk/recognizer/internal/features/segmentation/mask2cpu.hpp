#pragma once

// Copies of GPU masks into memory for the features that read them there: one
// read-back feature per GPU mask event, each depending on the feature that
// makes that mask. A texture is read through a framebuffer of our own on the
// host's context, which must be current on the calling thread.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>
#include <zyk/types/events.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace zyk::features {

// The texture name that marks a texture mask without a texture.
inline constexpr std::uint32_t invalid_texture = 1281;

// Reads masks back from the GPU through the host's context.
class mask2cpu_impl {
public:
    // Makes the framebuffer at once when the context exists, else when it
    // comes.
    explicit mask2cpu_impl(egl_context& context);
    ~mask2cpu_impl();
    mask2cpu_impl(const mask2cpu_impl&) = delete;
    mask2cpu_impl& operator=(const mask2cpu_impl&) = delete;

    // The texture's component `channel` as bytes (value x 255, truncated),
    // row 0 of the texture first. Fails with "Invalid texture ID", "Invalid
    // egl context", "Invalid FBO" (domain "masks2cpu"), and with the numeric
    // cast's overflow errors for a value x 255 of -1 or less or of 256 or
    // more. A mask that declares more rows or columns than its texture's
    // level 0 holds (or names no 2D texture) is refused before the buffer is
    // sized from it, and a texture that cannot be read through a framebuffer
    // after; both with a located error of the same domain.
    [[nodiscard]] transformed_mask<byte_vector> read(const transformed_mask<std::uint32_t>& texture);

    [[nodiscard]] std::uint32_t framebuffer() const noexcept { return m_framebuffer; }

private:
    void on_state(egl_context::state_t state);
    void make_framebuffer();

    std::vector<float> m_readback;
    std::uint32_t m_framebuffer = 0;
    std::shared_ptr<egl_context::state_listener> m_listener;
    egl_context* m_context;
};

// The memory event of each GPU mask event.
template<typename E>
struct cpu_mask;
template<>
struct cpu_mask<eyes_mask_gpu> {
    using type = eyes_mask;
};
template<>
struct cpu_mask<hair_mask_gpu_event> {
    using type = hair_mask_event;
};
template<>
struct cpu_mask<background_mask_gpu_event> {
    using type = background_mask_event;
};
template<>
struct cpu_mask<skin_mask_gpu_event> {
    using type = skin_mask_event;
};
template<>
struct cpu_mask<lips_mask_gpu_event> {
    using type = lips_mask_event;
};

template<typename MaskEvent>
class mask2cpu : public base<mask2cpu<MaskEvent>> {
public:
    static const feature_rule rule;

    explicit mask2cpu(egl_context& context)
        : base<mask2cpu<MaskEvent>>(rule)
        , m_reader(context)
    {
    }

    // Adds the memory copy of the frame's GPU mask, if it has one; the left
    // eye is read before the right.
    void process_impl(zyk::frame_data& frame) override
    {
        const auto* gpu = frame.find_event<MaskEvent>();
        if (gpu == nullptr) {
            return;
        }
        using cpu_event = typename cpu_mask<MaskEvent>::type;
        auto cpu = allocate_unique<cpu_event>();
        if constexpr (std::is_same_v<MaskEvent, eyes_mask_gpu>) {
            cpu->left = m_reader.read(gpu->left);
            cpu->right = m_reader.read(gpu->right);
        } else {
            static_cast<transformed_mask<byte_vector>&>(*cpu) = m_reader.read(*gpu);
        }
        frame.add_event(std::move(cpu));
    }

    [[nodiscard]] const mask2cpu_impl& reader() const noexcept { return m_reader; }

private:
    mask2cpu_impl m_reader;
};

template<>
const feature_rule mask2cpu<eyes_mask_gpu>::rule;
template<>
const feature_rule mask2cpu<hair_mask_gpu_event>::rule;
template<>
const feature_rule mask2cpu<background_mask_gpu_event>::rule;
template<>
const feature_rule mask2cpu<skin_mask_gpu_event>::rule;
template<>
const feature_rule mask2cpu<lips_mask_gpu_event>::rule;

} // namespace zyk::features
