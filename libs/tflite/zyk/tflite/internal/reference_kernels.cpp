#include <zyk/tflite/internal/reference_kernels.hpp>

#include <zyk/tflite/internal/half.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace zyk::tflite {

namespace {

constexpr std::size_t max_rank = 6;
using index6 = std::array<std::size_t, max_rank>;

template<typename F>
void parallel_for(pthreadpool_t pool, std::size_t count, F& body)
{
    if (pool == nullptr || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    pthreadpool_parallelize_1d(
        pool, [](void* context, std::size_t i) { (*static_cast<F*>(context))(i); }, &body, count, 0);
}

class kernels {
public:
    kernels(const node& n, const kernel_context& c) : m_node(n), m_context(c) {}

    void run()
    {
        switch (m_node.kind) {
        case op_kind::add: binary([](float a, float b) { return a + b; }); break;
        case op_kind::sub: binary([](float a, float b) { return a - b; }); break;
        case op_kind::mul: binary([](float a, float b) { return a * b; }); break;
        case op_kind::div: binary([](float a, float b) { return a / b; }); break;
        case op_kind::conv_2d: conv_2d(); break;
        case op_kind::depthwise_conv_2d: depthwise_conv_2d(); break;
        case op_kind::transpose_conv_bias: transpose_conv(); break;
        case op_kind::fully_connected: fully_connected(); break;
        case op_kind::max_pool_2d: pool(true); break;
        case op_kind::average_pool_2d: pool(false); break;
        case op_kind::mean: mean(); break;
        case op_kind::pad: pad(); break;
        case op_kind::reshape: reshape(); break;
        case op_kind::resize_bilinear: resize_bilinear(); break;
        case op_kind::logistic: unary([](float x) { return 1.0F / (1.0F + std::exp(-x)); }); break;
        case op_kind::relu: unary([](float x) { return std::max(x, 0.0F); }); break;
        case op_kind::relu6: unary([](float x) { return std::min(std::max(x, 0.0F), 6.0F); }); break;
        case op_kind::hard_swish:
            unary([](float x) { return x * std::min(std::max(x + 3.0F, 0.0F), 6.0F) / 6.0F; });
            break;
        case op_kind::prelu: prelu(); break;
        case op_kind::concatenation: concatenation(); break;
        case op_kind::strided_slice: strided_slice(); break;
        case op_kind::depth_to_space: depth_to_space(); break;
        case op_kind::softmax: softmax(); break;
        case op_kind::dequantize: dequantize(); break;
        case op_kind::densify:
        case op_kind::unsupported: break;
        }
    }

private:
    std::int32_t in_index(std::size_t k) const { return m_node.inputs[k]; }
    std::int32_t out_index() const { return m_node.outputs[0]; }
    const shape_t& shape_of(std::int32_t t) const { return m_context.shapes[static_cast<std::size_t>(t)]; }
    const float* in(std::size_t k) const
    {
        return reinterpret_cast<const float*>(m_context.data[static_cast<std::size_t>(in_index(k))]);
    }
    const float* optional_in(std::size_t k) const
    {
        return k < m_node.inputs.size() && in_index(k) >= 0 ? in(k) : nullptr;
    }
    float* out() const { return reinterpret_cast<float*>(m_context.data[static_cast<std::size_t>(out_index())]); }
    std::size_t element_bytes(std::int32_t t) const
    {
        return element_size(m_context.model.tensors[static_cast<std::size_t>(t)].type);
    }
    float clamp(float v) const { return std::min(std::max(v, m_node.output_min), m_node.output_max); }
    bool has_activation() const { return std::isfinite(m_node.output_min) || std::isfinite(m_node.output_max); }

    // Dimensions right-aligned into six, with strides; broadcast dimensions
    // get stride 0.
    static void align6(const shape_t& s, const shape_t& out, index6& strides)
    {
        strides.fill(0);
        std::size_t stride = 1;
        for (std::size_t k = 0; k < s.size(); ++k) {
            const std::size_t d = s.size() - 1 - k;
            const std::size_t slot = max_rank - 1 - k;
            const std::size_t od = out.size() - 1 - k;
            strides[slot] = s[d] == 1 && out[od] != 1 ? 0 : stride;
            stride *= static_cast<std::size_t>(s[d]);
        }
    }
    static index6 dims6(const shape_t& s)
    {
        index6 dims;
        dims.fill(1);
        for (std::size_t k = 0; k < s.size(); ++k) {
            dims[max_rank - 1 - k] = static_cast<std::size_t>(s[s.size() - 1 - k]);
        }
        return dims;
    }

    template<typename F>
    void broadcast(const float* a, const shape_t& sa, const float* b, const shape_t& sb, F f) const
    {
        const auto& so = shape_of(out_index());
        float* o = out();
        const std::size_t count = element_count(so);
        if (sa == so && sb == so) {
            for (std::size_t i = 0; i < count; ++i) {
                o[i] = clamp(f(a[i], b[i]));
            }
            return;
        }
        index6 as;
        index6 bs;
        align6(sa, so, as);
        align6(sb, so, bs);
        const index6 d = dims6(so);
        std::size_t k = 0;
        for (std::size_t i0 = 0; i0 < d[0]; ++i0)
            for (std::size_t i1 = 0; i1 < d[1]; ++i1)
                for (std::size_t i2 = 0; i2 < d[2]; ++i2)
                    for (std::size_t i3 = 0; i3 < d[3]; ++i3)
                        for (std::size_t i4 = 0; i4 < d[4]; ++i4) {
                            const std::size_t ao = i0 * as[0] + i1 * as[1] + i2 * as[2] + i3 * as[3] + i4 * as[4];
                            const std::size_t bo = i0 * bs[0] + i1 * bs[1] + i2 * bs[2] + i3 * bs[3] + i4 * bs[4];
                            for (std::size_t i5 = 0; i5 < d[5]; ++i5) {
                                o[k++] = clamp(f(a[ao + i5 * as[5]], b[bo + i5 * bs[5]]));
                            }
                        }
    }

    template<typename F>
    void binary(F f) const
    {
        broadcast(in(0), shape_of(in_index(0)), in(1), shape_of(in_index(1)), f);
    }

    template<typename F>
    void unary(F f) const
    {
        const std::size_t count = element_count(shape_of(out_index()));
        const float* x = in(0);
        float* y = out();
        for (std::size_t i = 0; i < count; ++i) {
            y[i] = f(x[i]);
        }
    }

    void prelu() const
    {
        broadcast(in(0), shape_of(in_index(0)), in(1), shape_of(in_index(1)),
                  [](float x, float alpha) { return x >= 0.0F ? x : x * alpha; });
    }

    static float dot(const float* a, const float* b, std::size_t n)
    {
        float sum = 0.0F;
        for (std::size_t i = 0; i < n; ++i) {
            sum += a[i] * b[i];
        }
        return sum;
    }

    // Calls f(ky, kx, iy, ix) for every filter tap of output pixel (oy, ox)
    // that falls inside the input.
    template<typename F>
    void for_each_tap(std::int64_t oy, std::int64_t ox, const shape_t& is, const shape_t& fs, F f) const
    {
        for (std::int64_t ky = 0; ky < fs[1]; ++ky) {
            const std::int64_t iy = oy * m_node.stride_h - m_node.pad_top + ky * m_node.dilation_h;
            if (iy < 0 || iy >= is[1]) {
                continue;
            }
            for (std::int64_t kx = 0; kx < fs[2]; ++kx) {
                const std::int64_t ix = ox * m_node.stride_w - m_node.pad_left + kx * m_node.dilation_w;
                if (ix >= 0 && ix < is[2]) {
                    f(ky, kx, iy, ix);
                }
            }
        }
    }

    // Runs pixel(b, oy, ox, output) for every output pixel, rows spread over
    // the pool.
    template<typename F>
    void for_each_output_pixel(F pixel) const
    {
        const auto& os = shape_of(out_index());
        float* output = out();
        auto row = [&](std::size_t r) {
            const std::int64_t b = static_cast<std::int64_t>(r) / os[1];
            const std::int64_t oy = static_cast<std::int64_t>(r) % os[1];
            for (std::int64_t ox = 0; ox < os[2]; ++ox) {
                pixel(b, oy, ox, output + ((b * os[1] + oy) * os[2] + ox) * os[3]);
            }
        };
        parallel_for(m_context.pool, static_cast<std::size_t>(os[0]) * static_cast<std::size_t>(os[1]), row);
    }

    void conv_2d() const
    {
        const auto& is = shape_of(in_index(0));
        const auto& fs = shape_of(in_index(1));
        const std::int64_t out_c = shape_of(out_index())[3];
        const std::int64_t depth = fs[3];
        const std::int64_t per_group = out_c / m_node.groups;
        const float* input = in(0);
        const float* filter = in(1);
        const float* bias = optional_in(2);
        for_each_output_pixel([&](std::int64_t b, std::int64_t oy, std::int64_t ox, float* o) {
            for (std::int64_t oc = 0; oc < out_c; ++oc) {
                const std::int64_t group = oc / per_group;
                float sum = bias != nullptr ? bias[oc] : 0.0F;
                for_each_tap(oy, ox, is, fs, [&](std::int64_t ky, std::int64_t kx, std::int64_t iy, std::int64_t ix) {
                    const float* ip = input + ((b * is[1] + iy) * is[2] + ix) * is[3] + group * depth;
                    const float* wp = filter + ((oc * fs[1] + ky) * fs[2] + kx) * depth;
                    sum += dot(ip, wp, static_cast<std::size_t>(depth));
                });
                o[oc] = clamp(sum);
            }
        });
    }

    void depthwise_conv_2d() const
    {
        const auto& is = shape_of(in_index(0));
        const auto& fs = shape_of(in_index(1));
        const std::int64_t out_c = fs[3];
        const std::int64_t multiplier = m_node.depth_multiplier;
        const float* input = in(0);
        const float* filter = in(1);
        const float* bias = optional_in(2);
        for_each_output_pixel([&](std::int64_t b, std::int64_t oy, std::int64_t ox, float* o) {
            for (std::int64_t oc = 0; oc < out_c; ++oc) {
                o[oc] = bias != nullptr ? bias[oc] : 0.0F;
            }
            for_each_tap(oy, ox, is, fs, [&](std::int64_t ky, std::int64_t kx, std::int64_t iy, std::int64_t ix) {
                const float* ip = input + ((b * is[1] + iy) * is[2] + ix) * is[3];
                const float* wp = filter + (ky * fs[2] + kx) * out_c;
                for (std::int64_t c = 0; c < is[3]; ++c) {
                    for (std::int64_t m = 0; m < multiplier; ++m) {
                        o[c * multiplier + m] += ip[c] * wp[c * multiplier + m];
                    }
                }
            });
            for (std::int64_t oc = 0; oc < out_c; ++oc) {
                o[oc] = clamp(o[oc]);
            }
        });
    }

    void transpose_conv() const
    {
        const auto& is = shape_of(in_index(0));
        const auto& fs = shape_of(in_index(1));
        const auto& os = shape_of(out_index());
        const std::int64_t height = is[1], width = is[2], channels = is[3];
        const std::int64_t out_h = os[1], out_w = os[2], out_c = os[3];
        const std::int64_t kernel_h = fs[1], kernel_w = fs[2];
        const float* input = in(0);
        const float* filter = in(1);
        const float* bias = in(2);
        float* output = out();
        const std::int64_t pixels = is[0] * out_h * out_w;
        for (std::int64_t p = 0; p < pixels; ++p) {
            std::memcpy(output + p * out_c, bias, static_cast<std::size_t>(out_c) * sizeof(float));
        }
        for (std::int64_t b = 0; b < is[0]; ++b) {
            for (std::int64_t iy = 0; iy < height; ++iy) {
                for (std::int64_t ix = 0; ix < width; ++ix) {
                    const float* ip = input + ((b * height + iy) * width + ix) * channels;
                    for (std::int64_t ky = 0; ky < kernel_h; ++ky) {
                        const std::int64_t oy = iy * m_node.stride_h + ky - m_node.pad_top;
                        if (oy < 0 || oy >= out_h) {
                            continue;
                        }
                        for (std::int64_t kx = 0; kx < kernel_w; ++kx) {
                            const std::int64_t ox = ix * m_node.stride_w + kx - m_node.pad_left;
                            if (ox < 0 || ox >= out_w) {
                                continue;
                            }
                            float* o = output + ((b * out_h + oy) * out_w + ox) * out_c;
                            for (std::int64_t oc = 0; oc < out_c; ++oc) {
                                const float* wp = filter + ((oc * kernel_h + ky) * kernel_w + kx) * channels;
                                o[oc] += dot(ip, wp, static_cast<std::size_t>(channels));
                            }
                        }
                    }
                }
            }
        }
        for (std::int64_t i = 0; i < pixels * out_c; ++i) {
            output[i] = clamp(output[i]);
        }
    }

    void fully_connected() const
    {
        const auto& ws = shape_of(in_index(1));
        const std::size_t outputs = static_cast<std::size_t>(ws[0]);
        const std::size_t depth = static_cast<std::size_t>(ws[1]);
        const std::size_t rows = element_count(shape_of(in_index(0))) / depth;
        const float* input = in(0);
        const float* weights = in(1);
        const float* bias = optional_in(2);
        float* output = out();
        auto row = [&](std::size_t r) {
            for (std::size_t o = 0; o < outputs; ++o) {
                const float sum = dot(input + r * depth, weights + o * depth, depth);
                output[r * outputs + o] = clamp(sum + (bias != nullptr ? bias[o] : 0.0F));
            }
        };
        parallel_for(m_context.pool, rows, row);
    }

    void pool(bool max) const
    {
        const auto& is = shape_of(in_index(0));
        const auto& os = shape_of(out_index());
        const std::int64_t height = is[1], width = is[2], channels = is[3];
        const std::int64_t out_h = os[1], out_w = os[2];
        const float* input = in(0);
        float* output = out();
        for (std::int64_t b = 0; b < is[0]; ++b) {
            for (std::int64_t oy = 0; oy < out_h; ++oy) {
                const std::int64_t y0 = oy * m_node.stride_h - m_node.pad_top;
                const std::int64_t y_begin = std::max<std::int64_t>(y0, 0);
                const std::int64_t y_end = std::min<std::int64_t>(y0 + m_node.kernel_h, height);
                for (std::int64_t ox = 0; ox < out_w; ++ox) {
                    const std::int64_t x0 = ox * m_node.stride_w - m_node.pad_left;
                    const std::int64_t x_begin = std::max<std::int64_t>(x0, 0);
                    const std::int64_t x_end = std::min<std::int64_t>(x0 + m_node.kernel_w, width);
                    float* o = output + ((b * out_h + oy) * out_w + ox) * channels;
                    for (std::int64_t c = 0; c < channels; ++c) {
                        o[c] = max ? -std::numeric_limits<float>::infinity() : 0.0F;
                    }
                    for (std::int64_t iy = y_begin; iy < y_end; ++iy) {
                        for (std::int64_t ix = x_begin; ix < x_end; ++ix) {
                            const float* ip = input + ((b * height + iy) * width + ix) * channels;
                            for (std::int64_t c = 0; c < channels; ++c) {
                                o[c] = max ? std::max(o[c], ip[c]) : o[c] + ip[c];
                            }
                        }
                    }
                    // Averages count only the elements inside the input.
                    const auto count = static_cast<float>((y_end - y_begin) * (x_end - x_begin));
                    for (std::int64_t c = 0; c < channels; ++c) {
                        o[c] = clamp(max ? o[c] : o[c] / count);
                    }
                }
            }
        }
    }

    // Sums every input element into its output element (reduced axes have
    // output stride 0), then divides by the number of elements summed.
    void mean() const
    {
        const auto& is = shape_of(in_index(0));
        const std::size_t rank = is.size();
        std::vector<std::size_t> out_stride(rank, 0);
        std::size_t stride = 1;
        std::size_t reduced = 1;
        for (std::size_t k = rank; k-- > 0;) {
            if (std::binary_search(m_node.axes.begin(), m_node.axes.end(), static_cast<std::int32_t>(k))) {
                reduced *= static_cast<std::size_t>(is[k]);
            } else {
                out_stride[k] = stride;
                stride *= static_cast<std::size_t>(is[k]);
            }
        }
        const std::size_t out_count = element_count(shape_of(out_index()));
        float* output = out();
        std::fill(output, output + out_count, 0.0F);
        const float* input = in(0);
        const std::size_t count = element_count(is);
        std::vector<std::size_t> index(rank, 0);
        std::size_t o = 0;
        for (std::size_t i = 0; i < count; ++i) {
            output[o] += input[i];
            for (std::size_t k = rank; k-- > 0;) {
                o += out_stride[k];
                if (++index[k] < static_cast<std::size_t>(is[k])) {
                    break;
                }
                o -= out_stride[k] * index[k];
                index[k] = 0;
            }
        }
        for (std::size_t i = 0; i < out_count; ++i) {
            output[i] = output[i] / static_cast<float>(reduced);
        }
    }

    void pad() const
    {
        const auto& is = shape_of(in_index(0));
        const auto& os = shape_of(out_index());
        const std::size_t esize = element_bytes(in_index(0));
        auto* output = reinterpret_cast<std::uint8_t*>(out());
        const auto* input = reinterpret_cast<const std::uint8_t*>(in(0));
        std::memset(output, 0, element_count(os) * esize);
        if (element_count(is) == 0) {
            return;
        }
        const std::size_t rank = is.size();
        if (rank == 0) {
            std::memcpy(output, input, esize);
            return;
        }
        // Copy the input row by row (rows along the last dimension).
        std::vector<std::size_t> out_stride(rank, 1);
        for (std::size_t k = rank - 1; k-- > 0;) {
            out_stride[k] = out_stride[k + 1] * static_cast<std::size_t>(os[k + 1]);
        }
        const std::size_t row = static_cast<std::size_t>(is[rank - 1]);
        const std::size_t rows = element_count(is) / row;
        std::vector<std::size_t> index(rank, 0);
        for (std::size_t r = 0; r < rows; ++r) {
            std::size_t offset = static_cast<std::size_t>(m_node.pad_before[rank - 1]);
            for (std::size_t k = 0; k + 1 < rank; ++k) {
                offset += (index[k] + static_cast<std::size_t>(m_node.pad_before[k])) * out_stride[k];
            }
            std::memcpy(output + offset * esize, input + r * row * esize, row * esize);
            for (std::size_t k = rank - 1; k-- > 0;) {
                if (++index[k] < static_cast<std::size_t>(is[k])) {
                    break;
                }
                index[k] = 0;
            }
        }
    }

    void reshape() const
    {
        const auto bytes = element_count(shape_of(out_index())) * element_bytes(out_index());
        const auto* src = m_context.data[static_cast<std::size_t>(in_index(0))];
        auto* dst = m_context.data[static_cast<std::size_t>(out_index())];
        if (src != dst && bytes != 0) {
            std::memmove(dst, src, bytes);
        }
    }

    // Source position of output coordinate `v` and its two neighbours.
    void interpolation(std::int64_t v, float scale, std::int64_t size, float& position, std::int64_t& low,
                       std::int64_t& high) const
    {
        position = m_node.resize == resize_mode::half_pixel ? (static_cast<float>(v) + 0.5F) * scale - 0.5F
                                                            : static_cast<float>(v) * scale;
        const float floor = std::floor(position);
        low = std::min<std::int64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(floor), 0), size - 1);
        high = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(position)), size - 1);
        high = std::max<std::int64_t>(high, 0);
    }

    void resize_bilinear() const
    {
        const auto& is = shape_of(in_index(0));
        const auto& os = shape_of(out_index());
        const std::int64_t height = is[1], width = is[2], channels = is[3];
        const std::int64_t out_h = os[1], out_w = os[2];
        auto scale = [this](std::int64_t in_size, std::int64_t out_size) {
            if (m_node.resize == resize_mode::align_corners && out_size > 1) {
                return static_cast<float>(in_size - 1) / static_cast<float>(out_size - 1);
            }
            return static_cast<float>(in_size) / static_cast<float>(out_size);
        };
        const float scale_h = scale(height, out_h);
        const float scale_w = scale(width, out_w);
        const float* input = in(0);
        float* output = out();
        for (std::int64_t b = 0; b < is[0]; ++b) {
            for (std::int64_t y = 0; y < out_h; ++y) {
                float iy = 0.0F;
                std::int64_t y0 = 0;
                std::int64_t y1 = 0;
                interpolation(y, scale_h, height, iy, y0, y1);
                const float dy = iy - static_cast<float>(y0);
                for (std::int64_t x = 0; x < out_w; ++x) {
                    float ix = 0.0F;
                    std::int64_t x0 = 0;
                    std::int64_t x1 = 0;
                    interpolation(x, scale_w, width, ix, x0, x1);
                    const float dx = ix - static_cast<float>(x0);
                    const float* p00 = input + ((b * height + y0) * width + x0) * channels;
                    const float* p01 = input + ((b * height + y0) * width + x1) * channels;
                    const float* p10 = input + ((b * height + y1) * width + x0) * channels;
                    const float* p11 = input + ((b * height + y1) * width + x1) * channels;
                    float* o = output + ((b * out_h + y) * out_w + x) * channels;
                    for (std::int64_t c = 0; c < channels; ++c) {
                        o[c] = p00[c] * (1.0F - dy) * (1.0F - dx) + p10[c] * dy * (1.0F - dx)
                               + p01[c] * (1.0F - dy) * dx + p11[c] * dy * dx;
                    }
                }
            }
        }
    }

    void concatenation() const
    {
        const auto& os = shape_of(out_index());
        const auto axis = static_cast<std::size_t>(m_node.axis);
        const std::size_t esize = element_bytes(out_index());
        std::size_t outer = 1;
        for (std::size_t d = 0; d < axis; ++d) {
            outer *= static_cast<std::size_t>(os[d]);
        }
        auto* output = m_context.data[static_cast<std::size_t>(out_index())];
        std::size_t offset = 0;
        for (std::size_t o = 0; o < outer; ++o) {
            for (std::size_t k = 0; k < m_node.inputs.size(); ++k) {
                const auto& s = shape_of(in_index(k));
                std::size_t block = esize;
                for (std::size_t d = axis; d < s.size(); ++d) {
                    block *= static_cast<std::size_t>(s[d]);
                }
                if (block != 0) {
                    std::memcpy(output + offset, m_context.data[static_cast<std::size_t>(in_index(k))] + o * block,
                                block);
                }
                offset += block;
            }
        }
        if (has_activation()) {
            float* values = out();
            const std::size_t count = element_count(os);
            for (std::size_t i = 0; i < count; ++i) {
                values[i] = clamp(values[i]);
            }
        }
    }

    void strided_slice() const
    {
        const auto& is = shape_of(in_index(0));
        const std::size_t esize = element_bytes(in_index(0));
        if (element_count(shape_of(out_index())) == 0) {
            return;
        }
        // Six dimensions, the missing leading ones of size 1.
        std::array<std::int64_t, max_rank> begin{};
        std::array<std::int64_t, max_rank> step{};
        std::array<std::int64_t, max_rank> count{};
        std::array<std::int64_t, max_rank> stride{};
        const std::size_t lead = max_rank - is.size();
        std::int64_t s = 1;
        for (std::size_t k = max_rank; k-- > 0;) {
            if (k < lead) {
                begin[k] = 0;
                step[k] = 1;
                count[k] = 1;
                stride[k] = s;
                continue;
            }
            const std::size_t d = k - lead;
            begin[k] = m_node.slice_begin[d];
            step[k] = m_node.slice_stride[d];
            count[k] = m_node.slice_count[d];
            stride[k] = s;
            s *= is[d];
        }
        const auto* input = m_context.data[static_cast<std::size_t>(in_index(0))];
        auto* output = m_context.data[static_cast<std::size_t>(out_index())];
        auto at = [&](std::size_t k, std::int64_t i) { return (begin[k] + i * step[k]) * stride[k]; };
        for (std::int64_t i0 = 0; i0 < count[0]; ++i0)
            for (std::int64_t i1 = 0; i1 < count[1]; ++i1)
                for (std::int64_t i2 = 0; i2 < count[2]; ++i2)
                    for (std::int64_t i3 = 0; i3 < count[3]; ++i3)
                        for (std::int64_t i4 = 0; i4 < count[4]; ++i4) {
                            const std::int64_t base = at(0, i0) + at(1, i1) + at(2, i2) + at(3, i3) + at(4, i4);
                            for (std::int64_t i5 = 0; i5 < count[5]; ++i5) {
                                std::memcpy(output, input + static_cast<std::size_t>(base + at(5, i5)) * esize, esize);
                                output += esize;
                            }
                        }
    }

    void depth_to_space() const
    {
        const auto& is = shape_of(in_index(0));
        const auto& os = shape_of(out_index());
        const std::int64_t block = m_node.block_size;
        const std::int64_t height = is[1], width = is[2], channels = is[3];
        const std::int64_t out_c = os[3];
        const float* input = in(0);
        float* output = out();
        for (std::int64_t b = 0; b < is[0]; ++b) {
            for (std::int64_t y = 0; y < height; ++y) {
                for (std::int64_t x = 0; x < width; ++x) {
                    const float* ip = input + ((b * height + y) * width + x) * channels;
                    for (std::int64_t dy = 0; dy < block; ++dy) {
                        for (std::int64_t dx = 0; dx < block; ++dx) {
                            float* o = output + ((b * os[1] + y * block + dy) * os[2] + x * block + dx) * out_c;
                            std::memcpy(o, ip + (dy * block + dx) * out_c, static_cast<std::size_t>(out_c) * sizeof(float));
                        }
                    }
                }
            }
        }
    }

    void softmax() const
    {
        const auto& s = shape_of(in_index(0));
        const std::size_t depth = static_cast<std::size_t>(s.back());
        if (depth == 0) {
            return;
        }
        const std::size_t rows = element_count(s) / depth;
        const float* input = in(0);
        float* output = out();
        for (std::size_t r = 0; r < rows; ++r) {
            const float* x = input + r * depth;
            float* y = output + r * depth;
            const float top = *std::max_element(x, x + depth);
            float sum = 0.0F;
            for (std::size_t i = 0; i < depth; ++i) {
                y[i] = std::exp((x[i] - top) * m_node.beta);
                sum += y[i];
            }
            for (std::size_t i = 0; i < depth; ++i) {
                y[i] /= sum;
            }
        }
    }

    void dequantize() const
    {
        const std::size_t count = element_count(shape_of(out_index()));
        const auto* input = m_context.data[static_cast<std::size_t>(in_index(0))];
        float* output = out();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t h = 0;
            std::memcpy(&h, input + i * 2, 2);
            output[i] = half_to_float(h);
        }
    }

    const node& m_node;
    const kernel_context& m_context;
};

} // namespace

void run_reference(const node& n, const kernel_context& context)
{
    // An empty result needs no work (and its loops could still be long).
    if (element_count(context.shapes[static_cast<std::size_t>(n.outputs[0])]) == 0) {
        return;
    }
    kernels(n, context).run();
}

} // namespace zyk::tflite
