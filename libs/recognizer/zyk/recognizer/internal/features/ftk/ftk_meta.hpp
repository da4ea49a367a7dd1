#pragma once

// Face tracking as one feature: the features of faces depend on it and read
// the face result it leaves in the frame.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

// Keeps the options, so that the stages see later changes of pipeline mode,
// face count and video processing.
class ftk_meta : public base<ftk_meta> {
public:
    static const feature_rule rule;

    explicit ftk_meta(options_storage& options)
        : base(rule)
        , m_options(&options)
    {
    }
    void process_impl(zyk::frame_data&) override {}

private:
    [[maybe_unused]] options_storage* m_options;
};

} // namespace zyk::features
