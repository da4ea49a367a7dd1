#pragma once

// Points measured by hand on the test pictures (tests/data/<picture>_points.txt).

#include <zyk/types/rect.hpp>

#include <map>
#include <string>
#include <vector>

namespace zyk::test {

// The named point lists of `picture`; an unreadable or malformed file
// throws a runtime error naming it.
[[nodiscard]] std::map<std::string, std::vector<point2d>> hand_points(const std::string& picture);

} // namespace zyk::test
