#include "body_models.hpp"

#include <zyk/tflite/tools/graph_layers.hpp>
#include <zyk/tflite/tools/model_builder.hpp>

#include <string>
#include <vector>

namespace zyk::test {

namespace {

namespace t = tflite::tools;

std::string as_text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// An 8x8 picture in; two boxes, classes, scores and a count cut from it.
std::string body_box_model()
{
    t::model_builder b;
    const int image = b.tensor({1, 8, 8, 3});
    const int flat = t::reshape(b, image, {1, 192});
    b.inputs({image});
    b.outputs({t::reshape(b, t::slice(b, flat, {0, 0}, {1, 8}), {1, 2, 4}), t::slice(b, flat, {0, 8}, {1, 10}),
        t::slice(b, flat, {0, 10}, {1, 12}), t::reshape(b, t::slice(b, flat, {0, 12}, {1, 13}), {1})});
    return as_text(b.finish());
}

// An 8x8 picture in; five values and 8x8 maps of 14 joints out.
std::string pose_model()
{
    t::model_builder b;
    const int image = b.tensor({1, 8, 8, 3});
    const int flat = t::reshape(b, image, {1, 192});
    b.inputs({image});
    b.outputs({t::slice(b, flat, {0, 0}, {1, 5}),
        t::pointwise_conv(b, image, 14, std::vector<float>(14 * 3, 0.0f), std::vector<float>(14, 0.0f))});
    return as_text(b.finish());
}

} // namespace

body_model_folder::body_model_folder(resource_manager& resources)
{
    m_folder.write("flow/ssd_body_box.tflite", body_box_model());
    m_folder.write("flow/pose_estimation.tflite", pose_model());
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + m_folder.str());
}

} // namespace zyk::test
