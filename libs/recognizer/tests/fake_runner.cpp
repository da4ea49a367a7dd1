/*
 * Replays outputs queued in a shared fake_network and records the inputs of each run there. Pushed
 * tensors wait in the runner until invoke logs and clears them and picks the answer, which
 * pop_output then walks from output 0. A test holding the same network can read the records
 * afterwards.
 */
#include "fake_runner.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zyk::test {

fake_runner::fake_runner(std::shared_ptr<fake_network> network)
    : m_network(std::move(network))
{
}

nn::tensor_shape fake_runner::get_input_shape(std::uint64_t index) const
{
    if (index == 0) {
        return m_network->input;
    }
    // Index 0 has returned above, so the unsigned subtraction cannot wrap.
    if (index - 1 >= m_network->more_inputs.size()) {
        throw std::runtime_error("No input with index: " + std::to_string(index));
    }
    return m_network->more_inputs[index - 1];
}

nn::tensor_shape fake_runner::get_output_shape(std::uint64_t index) const
{
    if (index >= m_network->outputs.size()) {
        throw std::runtime_error("No output with index: " + std::to_string(index));
    }
    return m_network->outputs[index];
}

fake_runner& fake_runner::push_input(const float* data, const nn::tensor_shape& shape)
{
    // The count is tested first, so a surplus push gets this error and not the one of
    // get_input_shape. With no more_inputs, the second push sees 1 > 0 and is refused.
    if (m_inputs.size() > m_network->more_inputs.size() || shape != get_input_shape(m_inputs.size())) {
        throw std::runtime_error("TFLite input copy error");
    }
    m_inputs.emplace_back(data, data + shape.element_count());
    return *this;
}

fake_runner& fake_runner::invoke()
{
    m_network->inputs.push_back(m_inputs.empty() ? std::vector<float>{} : m_inputs[0]);
    if (m_inputs.size() > 1) {
        m_network->second_inputs.push_back(m_inputs[1]);
    }
    m_inputs.clear();
    ++m_network->runs;
    if (!m_network->answers.empty()) {
        m_answer = m_network->answers.front();
        // Answers A, B give A, B, B over three runs; with an empty queue the previous answer
        // stays.
        if (m_network->answers.size() > 1) {
            m_network->answers.pop_front();
        }
    }
    m_next_output = 0;
    return *this;
}

fake_runner& fake_runner::pop_output(float* data, const nn::tensor_shape& shape)
{
    return get_output(m_next_output++, data, shape);
}

fake_runner& fake_runner::get_output(std::uint64_t index, float* data, const nn::tensor_shape& shape)
{
    // Before a first answer m_answer is empty, so every index is refused.
    if (index >= m_network->outputs.size() || shape != m_network->outputs[index] || index >= m_answer.size()
        || static_cast<std::int64_t>(m_answer[index].size()) != shape.element_count()) {
        throw std::runtime_error("TFLite output copy error");
    }
    std::copy(m_answer[index].begin(), m_answer[index].end(), data);
    return *this;
}

void fake_runner::reset()
{
    ++m_network->resets;
    m_next_output = 0;
    m_inputs.clear();
}

} // namespace zyk::test
