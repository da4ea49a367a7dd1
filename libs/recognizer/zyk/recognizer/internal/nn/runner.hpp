#pragma once

// A network as the features drive it. Every frame a feature pushes its float
// inputs in input order, invokes, then pops the outputs in output order:
//
//   runner.push_input(image.data(), {256, 256, 3}).invoke();
//   runner.pop_output(mask.data(), {256, 256, 1});
//
// The model runtime's runner (tflite_runner.hpp) implements it; tests hand
// the features runners whose outputs they write.

#include <cstdint>

namespace zyk::nn {

// A tensor's size as the runner reads it: the last dimension is `channels`,
// the one before `width`, the one before that `height`; a dimension the
// tensor does not have reads as 1. Data crosses the runner as width x height
// x channels floats, channels interleaved, rows top to bottom.
struct tensor_shape {
    std::int64_t width = 1;
    std::int64_t height = 1;
    std::int64_t channels = 1;

    [[nodiscard]] std::int64_t element_count() const noexcept { return width * height * channels; }

    friend bool operator==(const tensor_shape&, const tensor_shape&) = default;
};

// Whether a network input takes a picture the features can prepare: three
// channels, each side from 1 to 4096 pixels.
[[nodiscard]] constexpr bool is_picture_input(const tensor_shape& shape) noexcept
{
    constexpr std::int64_t max_side = 4096;
    return shape.channels == 3 && shape.width >= 1 && shape.height >= 1 && shape.width <= max_side
        && shape.height <= max_side;
}

class runner {
public:
    runner() = default;
    virtual ~runner() = default;
    runner(const runner&) = delete;
    runner& operator=(const runner&) = delete;

    [[nodiscard]] virtual bool is_valid() const noexcept = 0;

    // An index the model does not have raises std::runtime_error.
    [[nodiscard]] virtual tensor_shape get_input_shape(std::uint64_t index) const = 0;
    [[nodiscard]] virtual tensor_shape get_output_shape(std::uint64_t index) const = 0;

    // Copies `shape`'s floats into the next input tensor.
    virtual runner& push_input(const float* data, const tensor_shape& shape) = 0;
    // The next input tensor's own `shape`'s floats, for the caller to write
    // before the run instead of pushing a copy of them (the next push goes to
    // the input after it); null where the runner lends none, its cursor
    // where it was: the caller pushes then.
    [[nodiscard]] virtual float* input_to_write(const tensor_shape& /*shape*/) { return nullptr; }
    // Copies output `index` into `data`, which holds `shape`'s floats.
    virtual runner& get_output(std::uint64_t index, float* data, const tensor_shape& shape) = 0;
    // get_output of the next output.
    virtual runner& pop_output(float* data, const tensor_shape& shape) = 0;

    // Runs the network; the next push and pop start again at index 0. A
    // failed run raises, so that no caller reads stale outputs.
    virtual runner& invoke() = 0;
    // Clears the network's recurrent state and both cursors.
    virtual void reset() = 0;
};

} // namespace zyk::nn
