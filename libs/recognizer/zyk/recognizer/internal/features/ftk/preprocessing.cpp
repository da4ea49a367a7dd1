#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

namespace zyk::features {

// The engine's plane is made on the thread that runs the engine.
constinit const feature_rule ftk_preprocessing_y::rule = feature_rule::of<ftk_preprocessing_y>({
    .name = "FTK_PREPROCESS_Y",
    .on_processing_thread = true,
});

constinit const feature_rule ftk_preprocessing_uv::rule = feature_rule::of<ftk_preprocessing_uv>({
    .name = "FTK_PREPROCESS_UV",
});

} // namespace zyk::features
