#pragma once

// Copies of GPU masks into memory for the features that read them there.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk {

// The eyes mask on the GPU.
struct eyes_mask_gpu;

namespace features {

// Reads masks back from the GPU through the host's context.
class mask2cpu_impl {
public:
    explicit mask2cpu_impl(egl_context& context)
        : m_context(&context)
    {
    }

private:
    [[maybe_unused]] egl_context* m_context;
};

template<typename MaskEvent>
class mask2cpu : public base<mask2cpu<MaskEvent>> {
public:
    explicit mask2cpu(egl_context& context)
        : base<mask2cpu<MaskEvent>>("Masks2Cpu")
        , m_reader(context)
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    mask2cpu_impl m_reader;
};

} // namespace features
} // namespace zyk
