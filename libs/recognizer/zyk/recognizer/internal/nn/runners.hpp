#pragma once

namespace zyk::nn {

// The network runners a feature can be built on: the model runtime, and a
// stand-in for networks that are not shipped.
class tflite_runner;
// Holds no network and runs nothing: the runner of the placeholder features.
struct dummy_runner {};

} // namespace zyk::nn
