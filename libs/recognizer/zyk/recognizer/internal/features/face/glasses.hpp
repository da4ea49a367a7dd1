#pragma once

// Whether the user wears glasses.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask_placeholders.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

// Judges glasses from an occlusion mask of its own instance. No network makes
// that mask here, so every frame gets zyk::glasses_event false.
class glasses : public base<glasses> {
public:
    static const feature_rule rule;

    explicit glasses(options_storage& options);
    void process_impl(zyk::frame_data& frame) override;
    // Cleans the occlusion step.
    void reset() override;

private:
    occlusion<nn::dummy_runner> m_occlusion;
};

} // namespace zyk::features
