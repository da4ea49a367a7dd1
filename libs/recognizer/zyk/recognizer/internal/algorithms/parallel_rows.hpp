#pragma once

#include <opencv2/core/types.hpp>

#include <functional>

namespace zyk::algorithms {

// cv::parallel_for_ over `rows`, told to ThreadSanitizer. OpenCV's pool (TBB)
// hands the stripes to its threads and back inside itself, where
// ThreadSanitizer cannot see: what the caller wrote before the loop and what
// the stripes wrote, read by the caller after it, would look like races with
// the pool's threads. In a build with ThreadSanitizer each stripe comes after
// what the caller did before the loop, and the caller's return after every
// stripe; the stripes stay unordered among themselves, so a race between two
// of them is still reported.
void parallel_rows(const cv::Range& rows, const std::function<void(const cv::Range&)>& body);

} // namespace zyk::algorithms
