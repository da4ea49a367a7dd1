#pragma once

// Small written models with the shapes of the body box and pose networks,
// for tests that make every built-in feature: those two refuse to start
// without their model files.

#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/resource_manager.hpp>

namespace zyk::test {

class body_model_folder {
public:
    // Writes flow/ssd_body_box.tflite and flow/pose_estimation.tflite into a
    // folder of its own and adds it to `resources` (with the "file" scheme).
    explicit body_model_folder(resource_manager& resources);

private:
    zyk::testing::temp_folder m_folder;
};

} // namespace zyk::test
