#pragma once

// The action units of the first tracked face and its filtered head angles.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <cstdint>

namespace zyk::features {

class actionunits : public base<actionunits> {
public:
    static const feature_rule rule;

    actionunits()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
    void reset() override
    {
        m_first = 1;
        m_second = 0;
    }

private:
    std::int32_t m_first = 1;
    std::int32_t m_second = 0;
};

} // namespace zyk::features
