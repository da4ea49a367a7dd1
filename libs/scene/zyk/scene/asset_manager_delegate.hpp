#pragma once

#include <zyk/scene/size.hpp>

namespace zyk {

// What the asset manager asks of the effect that owns it.
class asset_manager_delegate {
public:
    // The current surface size of the scene's render engine; 0 by 0 while
    // there is no scene.
    [[nodiscard]] virtual size surface_size() = 0;

    virtual ~asset_manager_delegate() = default;
};

} // namespace zyk
