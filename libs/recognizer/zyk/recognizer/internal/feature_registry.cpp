/*
 * Turns the feature table into the forms the recognizer asks for: registry entries in table order,
 * a lookup from public number to class identifier, the face tracking triggers and the mask
 * read-back pairs. The last three are worked out on the first call and kept in function-local
 * statics, so later calls do not walk the table again.
 */
#include <zyk/recognizer/internal/feature_registry.hpp>
#include <zyk/recognizer/internal/feature_table.hpp>

#include <zyk/utils/error.hpp>

#include <cstddef>

namespace zyk::features {

namespace {

constexpr std::size_t public_number_count = static_cast<std::size_t>(interfaces::feature_id::nails) + 1;

feature_registry_entry entry_of(const feature_rule& rule)
{
    feature_registry_entry e;
    e.id = rule.id;
    // The factory holds a reference, so the rule must outlive the entry; the table's rules are
    // static objects.
    e.factory = [&rule](options_storage& options) { return rule.make(options); };
    // Places left over keep 0, which ends the list.
    for (std::size_t i = 0; i < rule.deps.size() && rule.deps[i] != nullptr; ++i) {
        e.deps[i] = rule.deps[i]->id;
    }
    e.run_mode = rule.run_mode;
    return e;
}

// The table's rules that `has` picks, in table order; exactly N of them.
template<std::size_t N, typename Pick>
std::array<const feature_rule*, N> rules_where(Pick has)
{
    std::array<const feature_rule*, N> picked{};
    std::size_t n = 0;
    for (const feature_rule* rule : feature_table()) {
        if (has(*rule)) {
            // Stands before the write because `picked` has room for just N.
            ZYK_ASSERT_MSG(n < N, "More than " << N << " features are marked so in the feature table");
            picked[n++] = rule;
        }
    }
    // With fewer matches the tail of `picked` would stay null, and both callers dereference every
    // place.
    ZYK_ASSERT_MSG(n == N, "The feature table marks " << n << " features so, not " << N);
    return picked;
}

} // namespace

std::vector<feature_registry_entry> build_registry()
{
    const auto table = feature_table();
    std::vector<feature_registry_entry> entries;
    entries.reserve(table.size());
    for (const feature_rule* rule : table) {
        entries.push_back(entry_of(*rule));
    }
    return entries;
}

std::uint64_t feature_id_to_class_id(interfaces::feature_id id) noexcept
{
    static const auto by_number = [] {
        std::array<std::uint64_t, public_number_count> ids{};
        for (const feature_rule* rule : feature_table()) {
            if (rule->public_id) {
                const auto n = static_cast<std::size_t>(*rule->public_id);
                if (n < ids.size()) {
                    ids[n] = rule->id;
                }
            }
        }
        return ids;
    }();
    // Negative numbers wrap to large ones and name nothing.
    const auto n = static_cast<std::size_t>(static_cast<std::uint32_t>(id));
    // For example -1 becomes 4294967295, past the end, and gives 0; a number in range that no rule
    // carries finds the array's initial 0.
    return n < by_number.size() ? by_number[n] : 0;
}

std::array<std::uint64_t, 5> face_tracking_triggers() noexcept
{
    static const auto ids = [] {
        std::array<std::uint64_t, 5> triggers{};
        const auto rules = rules_where<5>([](const feature_rule& r) { return r.comes_with_face_tracking; });
        for (std::size_t i = 0; i < rules.size(); ++i) {
            triggers[i] = rules[i]->id;
        }
        return triggers;
    }();
    return ids;
}

std::array<std::pair<std::uint64_t, std::uint64_t>, 5> mask_read_back_pairs() noexcept
{
    static const auto pairs = [] {
        std::array<std::pair<std::uint64_t, std::uint64_t>, 5> result{};
        const auto rules = rules_where<5>([](const feature_rule& r) { return r.reads_back_mask; });
        for (std::size_t i = 0; i < rules.size(); ++i) {
            // A rule marked reads_back_mask must name its producer in the first dependency slot,
            // which is dereferenced here.
            result[i] = {rules[i]->deps[0]->id, rules[i]->id};
        }
        return result;
    }();
    return pairs;
}

} // namespace zyk::features
