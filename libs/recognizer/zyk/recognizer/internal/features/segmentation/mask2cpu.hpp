#pragma once

// Copies of GPU masks into memory for the features that read them there: one
// read-back feature per GPU mask event, each depending on the feature that
// makes that mask.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

namespace zyk::features {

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
    static const feature_rule rule;

    explicit mask2cpu(egl_context& context)
        : base<mask2cpu<MaskEvent>>(rule)
        , m_reader(context)
    {
    }
    void process_impl(zyk::frame_data&) override {}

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
