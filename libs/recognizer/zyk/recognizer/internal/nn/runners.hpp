#pragma once

namespace zyk::nn {

// Holds no network and runs nothing: the runner of the placeholder features.
struct dummy_runner {};

} // namespace zyk::nn
