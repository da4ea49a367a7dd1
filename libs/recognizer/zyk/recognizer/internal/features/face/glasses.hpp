#pragma once

// Whether the user wears glasses.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

class glasses : public base<glasses> {
public:
    static const feature_rule rule;

    explicit glasses(options_storage& /*options*/)
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
