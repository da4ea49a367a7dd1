#include <zyk/recognizer/internal/features/hair/colors.hpp>

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

namespace zyk::features {

constinit const feature_rule hair_skin_colors::rule = feature_rule::of<hair_skin_colors>({
    .name = "HairSkinColors",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule},
});

} // namespace zyk::features
