#pragma once

#include <cstdint>
#include <vector>

namespace zyk::interfaces {

// The public description of a mask: its size, channels per pixel, whether
// it is to be read inverted, and the nine values (row order) of the
// transformation from mask pixels to the picture.
struct transformed_mask {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channel = 0;
    bool inverse = false;
    std::vector<float> basis_transform;
};

// A mask in memory: width x height x channel bytes.
struct transformed_mask_cpu : transformed_mask {
    std::vector<std::uint8_t> mask;
};

// A mask on the GPU: a texture name.
struct transformed_mask_gpu : transformed_mask {
    std::uint32_t texture = 0;
};

} // namespace zyk::interfaces
