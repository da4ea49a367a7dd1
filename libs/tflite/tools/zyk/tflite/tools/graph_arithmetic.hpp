#pragma once

// Arithmetic for graph edits, built only from operators the runtime has
// (elementwise ADD, SUB, MUL, DIV, LOGISTIC, RELU, RELU6). Each function adds its
// operators to the builder and returns the tensor holding the result; binary
// operations broadcast like the runtime does.

#include <zyk/tflite/tools/model_builder.hpp>

namespace zyk::tflite::tools {

// A float constant of shape [1].
int scalar(model_builder& b, float value);

int add(model_builder& b, int x, int y);
int sub(model_builder& b, int x, int y);
int mul(model_builder& b, int x, int y);
int div(model_builder& b, int x, int y);
int logistic(model_builder& b, int x);
// max(x, 0).
int relu(model_builder& b, int x);

// min(max(x, lo), hi) for lo < hi, through RELU6 on x rescaled to 0..6.
int clamp(model_builder& b, int x, float lo, float hi);

// Ranges on which the iterative functions below reach float rounding.
inline constexpr float iterative_min = 1.0F / 16.0F;
inline constexpr float iterative_max = 16.0F;

// sqrt(x) for x in [iterative_min, iterative_max]: Newton's method
// y <- (y + x / y) / 2 from y = (1 + x) / 2.
int square_root(model_builder& b, int x, int steps = 6);

// ln(x) for x in [iterative_min, iterative_max]: Newton's method on
// e^(y/2) - x e^(-y/2), which steps y <- y + 2 (q - 1) / (q + 1) with
// q = x e^-y and converges cubically from y = 0. e^-y comes from LOGISTIC as
// sigmoid(-y) / sigmoid(y).
int natural_log(model_builder& b, int x, int steps = 6);

// atan(x) for x in [-1, 1] (clamp first): the odd polynomial of degree 17
// whose error there is below 2e-8 in exact arithmetic.
int arctangent(model_builder& b, int x);

} // namespace zyk::tflite::tools
