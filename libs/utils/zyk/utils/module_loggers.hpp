#pragma once

// Loggers of code that is not a logged_object, one per module, made before
// main and kept for the whole process.

#include <zyk/utils/logging.hpp>

namespace zyk::module_loggers {

[[nodiscard]] severity_logger& egl_context(); // "egl_context": mask read-back from the GPU
[[nodiscard]] severity_logger& tflite_runner(); // "tflite_runner": the network runner
[[nodiscard]] severity_logger& polyka_api(); // "PolykaAPi": the legacy script API
[[nodiscard]] severity_logger& scripting(); // "scripting": value conversion, require, native calls
[[nodiscard]] severity_logger& java_script(); // "java script": script values and exceptions
[[nodiscard]] severity_logger& ocv_based_camera(); // "ocv_based_camera": the camera frame source

} // namespace zyk::module_loggers
