#include <zyk/recognizer/internal/features/ftk/arkit_regressor.hpp>

#include <zyk/types/results/ftk.hpp>

namespace zyk::features {

arkit_regressor::arkit_regressor()
    : arkit_regressor(head_model_holder::load("MoMoFTK"))
{
}

arkit_regressor::arkit_regressor(head_model_holder model)
    : base(rule)
    , m_model(std::make_unique<head_model_holder>(std::move(model)))
{
}

void arkit_regressor::process_impl(zyk::frame_data& frame)
{
    frame.add_event(allocate_unique<ftk_recognition_result>());
}

constinit const feature_rule arkit_regressor::rule = feature_rule::of<arkit_regressor>({
    .name = "arkit_regressor",
});

} // namespace zyk::features
