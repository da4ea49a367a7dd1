#pragma once

// The ordered table of the built-in features: one line per feature, naming
// its rule (<zyk/recognizer/internal/feature_rule.hpp>). The registry, the
// public feature numbers, the features that come with face tracking, the
// mask read-back pairs and the features left out of early video passes are
// all read from it; nothing else lists features.
//
// How to add a feature:
//  1. Write its source pair in the folder of what it produces
//     (features/ftk, segmentation, face, eyes, frame, hair, body): the class,
//     which declares `static const feature_rule rule;` and hands it to its
//     base, and, in the source file, the rule's definition (name,
//     dependencies, run mode, thread flag, public number, roles).
//  2. Give it its line in feature_table.cpp at its registry position,
//     below every feature it depends on (with its header's include).
// A feature whose network is not shipped has no class: its rule alone stands
// in features/placeholders.cpp, and the table names the rule.
// A class whose rule is declared and not defined does not link; a table out
// of order, or a rule that disagrees with its feature, fails the
// feature_table test.

#include <zyk/recognizer/internal/feature_rule.hpp>

#include <span>

namespace zyk::features {

// Every built-in feature's rule in registry order: the order of the task
// graph, in which every dependency stands above the features that need it.
[[nodiscard]] std::span<const feature_rule* const> feature_table() noexcept;

} // namespace zyk::features
