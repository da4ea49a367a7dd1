/*
 * Prepares one operator by passing a fresh node_preparer through its kind's rule, then takes the
 * finished node.
 */
#include <zyk/tflite/internal/nodes.hpp>

#include <zyk/tflite/internal/operators/operator.hpp>

namespace zyk::tflite {

node prepare_node(const model_def& model, std::size_t index, std::vector<shape_t>& shapes)
{
    node_preparer preparer(model, index, shapes);
    rule_of(model.operators[index].kind).prepare(preparer);
    return preparer.take();
}

} // namespace zyk::tflite
