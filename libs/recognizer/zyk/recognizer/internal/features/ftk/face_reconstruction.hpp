#pragma once

// The face restoration step of the inpainting features: a placeholder that
// keeps no network and leaves every frame alone.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>

#include <memory>

namespace zyk::features {

template<typename Runner>
class face_reconstruction : public base<face_reconstruction<Runner>> {
public:
    face_reconstruction()
        : base<face_reconstruction<Runner>>("FaceRestorationDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
    void reset() override {}

private:
    std::unique_ptr<Runner> m_runner;
};

} // namespace zyk::features
