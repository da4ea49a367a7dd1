#pragma once

// Whether the user wears glasses.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

// Judges glasses from an occlusion mask of its own occlusion step. No network
// makes that mask here, so every frame gets zyk::glasses_event false.
class glasses : public base<glasses> {
public:
    static const feature_rule rule;

    explicit glasses(options_storage& options);
    void process_impl(zyk::frame_data& frame) override;
    // Cleans the occlusion step.
    void reset() override;

private:
    placeholder m_occlusion{placeholders::occlusion};
};

} // namespace zyk::features
