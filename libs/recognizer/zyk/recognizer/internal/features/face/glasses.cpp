#include <zyk/recognizer/internal/features/face/glasses.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/types/results/kinds.hpp>

namespace zyk::features {

constinit const feature_rule glasses::rule = feature_rule::of<glasses>({
    .name = "glasses",
    .deps = {&ftk_meta::rule},
    .run_mode = run_mode::heavy,
    .public_id = interfaces::feature_id::glasses,
});

glasses::glasses(options_storage& /*options*/)
    : base(rule)
{
    set_runs_on_processing_thread(m_occlusion.runs_on_processing_thread());
}

void glasses::process_impl(zyk::frame_data& frame)
{
    // The occlusion step makes no mask: how glasses would be told from one is
    // left to the network that makes it.
    frame.add_event(allocate_unique<glasses_event>(false));
}

void glasses::reset()
{
    m_occlusion.clean();
}

} // namespace zyk::features
