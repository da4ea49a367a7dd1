#pragma once

namespace zyk {

// The numbers are part of the host interface.
enum class severity_level : int {
    debug = 0,
    info = 1,
    warning = 2,
    error = 3,
};

namespace interfaces {

// The severity the host passes in and receives: the same numbers, passed
// through unchanged.
using severity_level = ::zyk::severity_level;

} // namespace interfaces
} // namespace zyk
