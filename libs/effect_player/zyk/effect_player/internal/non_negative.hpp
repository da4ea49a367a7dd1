#pragma once

#include <boost/numeric/conversion/cast.hpp>

#include <cstdint>

namespace zyk {

// A size or count that must not be negative; "bad numeric conversion:
// negative overflow" otherwise.
inline std::uint32_t non_negative(std::int32_t value)
{
    return boost::numeric_cast<std::uint32_t>(value);
}

} // namespace zyk
