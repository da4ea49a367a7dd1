/*
 * Creates and destroys an object whose implementation struct has no members.
 */
#include <zyk/effect_player/internal/haptic.hpp>

namespace zyk {

struct haptic::impl {
};

haptic::haptic()
    : logged_object("haptic")
    , m_impl(std::make_unique<impl>())
{
}

haptic::~haptic() = default;

} // namespace zyk
