#pragma once

// The tests write their models with the model writer of libs/tflite/tools.

#include <zyk/tflite/tools/model_builder.hpp>

namespace zyk::tflite::testing {

using tools::activation_options;
using tools::conv_options;
using tools::depthwise_options;
using tools::model_builder;
using tools::option_field;
using tools::pool_options;
using tools::sparse_dimension;
using tools::transpose_conv_options;

} // namespace zyk::tflite::testing
