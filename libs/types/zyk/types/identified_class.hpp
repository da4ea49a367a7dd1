#pragma once

#include <cstdint>

namespace zyk {

// A class identifier: the address of a byte reserved for one class. It is a
// constant from before any code runs, so static initialisers may read it,
// and it converts to the identifier's integer type wherever one is expected.
// Identifiers differ between runs: never store or send them.
template<typename IdT>
class class_id {
public:
    constexpr explicit class_id(const void* tag) noexcept
        : m_tag(tag)
    {
    }

    [[nodiscard]] IdT value() const noexcept { return static_cast<IdT>(reinterpret_cast<std::uintptr_t>(m_tag)); }
    operator IdT() const noexcept { return value(); } // NOLINT: used as the integer it stands for

private:
    const void* m_tag;
};

// Gives class T the process-unique identifier `id`. Event classes and
// recognizer features are identified this way.
template<typename IdT, typename T>
struct identified_class {
private:
    // Mutable so that no two classes' tags can be merged into one constant.
    static inline char tag = 0;

public:
    static constexpr class_id<IdT> id{&tag};
};

} // namespace zyk
