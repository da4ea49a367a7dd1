#pragma once

// The ordered table of the built-in features: one line per feature, naming
// its rule (<zyk/recognizer/internal/feature_rule.hpp>). The registry, the
// public numbers, the features that come with face tracking, the mask
// read-back pairs and the features left out of early video passes are all
// read from it. To add a feature: write its source pair (the class, which
// declares `static const feature_rule rule;`, and the rule's definition),
// then its line in feature_table.cpp below every feature it depends on. A
// rule declared and not defined does not link; a table out of order fails
// the feature_table test (docs/architecture.md, "Recognizer features").

#include <zyk/recognizer/internal/feature_rule.hpp>

#include <span>

namespace zyk::features {

// Every built-in feature's rule in registry order: the order of the task
// graph, in which every dependency stands above the features that need it.
[[nodiscard]] std::span<const feature_rule* const> feature_table() noexcept;

} // namespace zyk::features
