/*
 * Builds arithmetic for a model out of the runtime's own operators. The functions work on tensor
 * indices of one model_builder, append constants and operators to it and return the index of the
 * result; no values are computed until the model runs. Clamp, square root, logarithm and
 * arctangent are composed from the simpler functions, so their loops unroll into a fixed chain of
 * operators and `steps` sets the model's size as well as its precision.
 */
#include <zyk/tflite/internal/schema.hpp>
#include <zyk/tflite/tools/graph_arithmetic.hpp>

#include <algorithm>

namespace zyk::tflite::tools {
namespace {

// Shapes are aligned at their last dimension and missing leading ones count as 1: {2, 1, 4} with
// {3, 1} gives {2, 3, 4}.
shape_t broadcast(const shape_t& a, const shape_t& b)
{
    shape_t out(std::max(a.size(), b.size()), 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto from_end = out.size() - 1 - i;
        const auto da = from_end < a.size() ? a[a.size() - 1 - from_end] : 1;
        const auto db = from_end < b.size() ? b[b.size() - 1 - from_end] : 1;
        if (da != db && da != 1 && db != 1) {
            throw model_error("Shapes do not broadcast");
        }
        out[i] = da == 1 ? db : da;
    }
    return out;
}

int binary(model_builder& b, schema::builtin_code code, schema::options_type options, int x, int y)
{
    const int out = b.tensor(broadcast(b.shape_of(x), b.shape_of(y)));
    b.op(code, {x, y}, {out}, options, activation_options(activation::none));
    return out;
}

int unary(model_builder& b, schema::builtin_code code, int x)
{
    const int out = b.tensor(b.shape_of(x));
    b.op(code, {x}, {out});
    return out;
}

} // namespace

int scalar(model_builder& b, float value)
{
    return b.constant({1}, {value});
}

int add(model_builder& b, int x, int y)
{
    return binary(b, schema::add, schema::add_options, x, y);
}

int sub(model_builder& b, int x, int y)
{
    return binary(b, schema::sub, schema::sub_options, x, y);
}

int mul(model_builder& b, int x, int y)
{
    return binary(b, schema::mul, schema::mul_options, x, y);
}

int div(model_builder& b, int x, int y)
{
    return binary(b, schema::div, schema::div_options, x, y);
}

int logistic(model_builder& b, int x)
{
    return unary(b, schema::logistic, x);
}

int relu(model_builder& b, int x)
{
    return unary(b, schema::relu, x);
}

int clamp(model_builder& b, int x, float lo, float hi)
{
    const float span = hi - lo;
    // RELU6 cuts to [0, 6], so lo is mapped to 0 and hi to 6, then back. For [-1.5, 2.5], x = 10
    // becomes 11.5 * 1.5 = 17.25, is cut to 6 and returns as 4 - 1.5 = 2.5. hi must be above lo,
    // as the span is a divisor.
    const int scaled = mul(b, sub(b, x, scalar(b, lo)), scalar(b, 6.0F / span));
    const int clipped = unary(b, schema::relu6, scaled);
    return add(b, mul(b, clipped, scalar(b, span / 6.0F)), scalar(b, lo));
}

int square_root(model_builder& b, int x, int steps)
{
    const int half = scalar(b, 0.5F);
    // Newton's method from (x + 1) / 2, which is never below the root and stays positive for x >=
    // 0, so x / y is defined. For x = 4 it goes 2.5, 2.05, 2.0006.
    int y = mul(b, add(b, x, scalar(b, 1.0F)), half);
    for (int i = 0; i < steps; ++i) {
        y = mul(b, add(b, y, div(b, x, y)), half);
    }
    return y;
}

int natural_log(model_builder& b, int x, int steps)
{
    const int one = scalar(b, 1.0F);
    const int two = scalar(b, 2.0F);
    // The first step from y = 0 has q = x.
    int q = x;
    // -1 names no tensor and is replaced in the first step, so `steps` must be at least 1.
    int y = -1;
    for (int i = 0; i < steps; ++i) {
        if (i > 0) {
            // logistic(-y) / logistic(y) equals exp(-y), which gives the exponential without an
            // operator for it.
            const int e = div(b, logistic(b, mul(b, y, scalar(b, -1.0F))), logistic(b, y));
            q = mul(b, x, e);
        }
        // q = x exp(-y) reaches 1 when y is the logarithm, and the step then vanishes. For x = 2
        // the first step gives 2 / 3 and the second adds 0.02648, making 0.69315.
        const int step = mul(b, div(b, sub(b, q, one), add(b, q, one)), two);
        y = i == 0 ? step : add(b, y, step);
    }
    return y;
}

int arctangent(model_builder& b, int x)
{
    // x (1 + a2 x^2 + a4 x^4 + ... + a16 x^16), by Horner's rule in x^2.
    static constexpr float a[] = {-0.3333314528F, 0.1999355085F, -0.1420889944F, 0.1065626393F,
                                  -0.0752896400F, 0.0429096138F, -0.0161657367F, 0.0028662257F};
    // Working in x^2 leaves only odd powers once the sum is multiplied by x. At x = 1 the
    // coefficients and the leading 1 add up to 0.7853982, which is pi / 4. The tests cover x in
    // [-1, 1].
    const int x2 = mul(b, x, x);
    int p = scalar(b, a[7]);
    for (int i = 6; i >= 0; --i) {
        p = add(b, mul(b, p, x2), scalar(b, a[i]));
    }
    return mul(b, x, add(b, mul(b, p, x2), scalar(b, 1.0F)));
}

} // namespace zyk::tflite::tools
