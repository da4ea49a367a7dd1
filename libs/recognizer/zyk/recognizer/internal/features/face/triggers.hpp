#pragma once

// The triggers: events of the first face's expression, decided from its
// action units. Face tracking requested by number brings all five.

#include <zyk/recognizer/internal/feature_base.hpp>

namespace zyk::features {

class open_mouth : public base<open_mouth> {
public:
    static const feature_rule rule;

    open_mouth()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class smile : public base<smile> {
public:
    static const feature_rule rule;

    smile()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class raised_brows : public base<raised_brows> {
public:
    static const feature_rule rule;

    raised_brows()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class shifted_brows : public base<shifted_brows> {
public:
    static const feature_rule rule;

    shifted_brows()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class eyes_closed : public base<eyes_closed> {
public:
    static const feature_rule rule;

    eyes_closed()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
