#pragma once

// The player's haptic feedback. Desktop hosts have no vibration device, so
// it does nothing beyond existing for as long as the player does.

#include <zyk/utils/logging.hpp>

#include <memory>

namespace zyk {

class haptic : public logged_object {
public:
    haptic();
    ~haptic() override;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk
