#pragma once

// A network runner whose outputs a test writes: the network features are
// handed one to check what they do with exact outputs, and how often they
// run their network.

#include <zyk/recognizer/internal/nn/runner.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace zyk::test {

// What the runner answers and what it was given. Each run takes the next
// queued answer (one float vector per output); the last is kept for later
// runs when the queue runs dry. Inputs are pushed in index order from 0.
struct fake_network {
    nn::tensor_shape input{1, 1, 3};
    // The inputs after the first, if the network has more.
    std::vector<nn::tensor_shape> more_inputs;
    std::vector<nn::tensor_shape> outputs;
    std::deque<std::vector<std::vector<float>>> answers;
    bool valid = true;

    std::vector<std::vector<float>> inputs; // one per run
    std::vector<std::vector<float>> second_inputs; // one per run with two inputs
    int runs = 0;
    int resets = 0;
};

class fake_runner final : public nn::runner {
public:
    explicit fake_runner(std::shared_ptr<fake_network> network);

    [[nodiscard]] bool is_valid() const noexcept override { return m_network->valid; }
    // "No input with index: " / "No output with index: " for tensors the
    // network does not have, as the real runner says.
    [[nodiscard]] nn::tensor_shape get_input_shape(std::uint64_t index) const override;
    [[nodiscard]] nn::tensor_shape get_output_shape(std::uint64_t index) const override;

    fake_runner& push_input(const float* data, const nn::tensor_shape& shape) override;
    fake_runner& invoke() override;
    // Refuses a shape other than the output's, as the real runner does.
    fake_runner& pop_output(float* data, const nn::tensor_shape& shape) override;
    // The output of `index`, refused likewise.
    fake_runner& get_output(std::uint64_t index, float* data, const nn::tensor_shape& shape) override;
    void reset() override;

private:
    std::shared_ptr<fake_network> m_network;
    std::vector<std::vector<float>> m_inputs;
    std::vector<std::vector<float>> m_answer;
    std::size_t m_next_output = 0;
};

} // namespace zyk::test
