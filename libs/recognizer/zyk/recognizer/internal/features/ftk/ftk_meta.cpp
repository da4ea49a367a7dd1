#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

namespace zyk::features {

constinit const feature_rule ftk_meta::rule = feature_rule::of<ftk_meta>({
    .name = "ftk_meta",
    .public_id = interfaces::feature_id::face_tracking,
});

} // namespace zyk::features
