#pragma once

#include <memory>

namespace zyk {

// A shared pointer that does not own: for handing an object to code that
// expects shared pointers while its owner keeps it alive.
template<typename T>
[[nodiscard]] std::shared_ptr<T> not_owning_shared(T* object)
{
    return std::shared_ptr<T>(object, [](T*) {});
}

} // namespace zyk
