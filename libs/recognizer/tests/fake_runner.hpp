#pragma once

// A network runner whose outputs a test writes: the network features of face
// tracking are built on it to check what they do with exact outputs, and how
// often they run their network.

#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>
#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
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

class fake_runner {
public:
    explicit fake_runner(std::shared_ptr<fake_network> network);
    // A runner made from a model file has no network to answer for: it
    // refuses, as a missing model does.
    fake_runner(const std::string& model, const std::string& name, nn::tflite_runner::mode mode, unsigned threads);

    [[nodiscard]] bool is_valid() const noexcept { return m_network->valid; }
    // "No input with index: " / "No output with index: " for tensors the
    // network does not have, as the real runner says.
    [[nodiscard]] nn::tensor_shape get_input_shape(std::uint64_t index) const;
    [[nodiscard]] nn::tensor_shape get_output_shape(std::uint64_t index) const;

    fake_runner& push_input(const float* data, const nn::tensor_shape& shape);
    fake_runner& invoke();
    // Refuses a shape other than the output's, as the real runner does.
    fake_runner& pop_output(float* data, const nn::tensor_shape& shape);
    // The output of `index`, refused likewise.
    fake_runner& get_output(std::uint64_t index, float* data, const nn::tensor_shape& shape);
    void reset();

private:
    std::shared_ptr<fake_network> m_network;
    std::vector<std::vector<float>> m_inputs;
    std::vector<std::vector<float>> m_answer;
    std::size_t m_next_output = 0;
};

} // namespace zyk::test

namespace zyk::features {

template<>
const feature_rule face_detector_nn<test::fake_runner>::rule;
template<>
const feature_rule ftk_prior_nn<test::fake_runner>::rule;
template<>
const feature_rule background<test::fake_runner>::rule;
template<>
const feature_rule hair_segmentation<test::fake_runner>::rule;
template<>
const feature_rule landmark_detector_nn<test::fake_runner>::rule;

} // namespace zyk::features
