#pragma once

// The element-wise kernel of two inputs that broadcast to the output (the
// arithmetic operators and PRELU).

#include <zyk/tflite/internal/operators/operator.hpp>

#include <array>

namespace zyk::tflite {

using index6 = std::array<std::size_t, max_rank>;

// Strides of `s` right-aligned into six dimensions of `out`; broadcast
// dimensions get stride 0.
inline void align6(const shape_t& s, const shape_t& out, index6& strides)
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

// Dimensions right-aligned into six, the missing leading ones 1.
inline index6 dims6(const shape_t& s)
{
    index6 dims;
    dims.fill(1);
    for (std::size_t k = 0; k < s.size(); ++k) {
        dims[max_rank - 1 - k] = static_cast<std::size_t>(s[s.size() - 1 - k]);
    }
    return dims;
}

// out = clamp(f(in0, in1)) element by element, the inputs broadcast.
template<typename F>
void broadcast_binary(const kernel_args& k, F f)
{
    const float* a = k.in(0);
    const float* b = k.in(1);
    const auto& sa = k.in_shape(0);
    const auto& sb = k.in_shape(1);
    const auto& so = k.out_shape();
    float* o = k.out();
    const std::size_t count = element_count(so);
    if (sa == so && sb == so) {
        for (std::size_t i = 0; i < count; ++i) {
            o[i] = k.clamp(f(a[i], b[i]));
        }
        return;
    }
    index6 as;
    index6 bs;
    align6(sa, so, as);
    align6(sb, so, bs);
    const index6 d = dims6(so);
    std::size_t n = 0;
    for (std::size_t i0 = 0; i0 < d[0]; ++i0)
        for (std::size_t i1 = 0; i1 < d[1]; ++i1)
            for (std::size_t i2 = 0; i2 < d[2]; ++i2)
                for (std::size_t i3 = 0; i3 < d[3]; ++i3)
                    for (std::size_t i4 = 0; i4 < d[4]; ++i4) {
                        const std::size_t ao = i0 * as[0] + i1 * as[1] + i2 * as[2] + i3 * as[3] + i4 * as[4];
                        const std::size_t bo = i0 * bs[0] + i1 * bs[1] + i2 * bs[2] + i3 * bs[3] + i4 * bs[4];
                        for (std::size_t i5 = 0; i5 < d[5]; ++i5) {
                            o[n++] = k.clamp(f(a[ao + i5 * as[5]], b[bo + i5 * bs[5]]));
                        }
                    }
}

} // namespace zyk::tflite
