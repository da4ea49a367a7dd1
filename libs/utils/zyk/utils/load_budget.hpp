#pragma once

// The memory that the loads of one thread may take. A script's memory bound
// covers what its calls make the effect's objects hold, the pictures,
// sounds and meshes it loads among them, but a load is counted only once
// it is done: a load that knows its size before it reads or decodes the
// file (the file's size, a picture's header, a sound's frames) asks the
// budget of its thread first, and is refused there when it would take the
// script past its bound. A decoder that learns the size only as it goes
// asks again as what it made grows. An effect's set-up has a budget of its
// own for the assets its config.json declares. Without a budget (a host's
// call) nothing is asked.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace zyk {

// A load refused by the budget of its thread: the located message, and the
// refusal alone ("<what> would take <N> MB, past the script's memory
// bound", or the bound its budget names), which a script sees as the
// reason of its "out of memory" error.
class load_refused : public std::runtime_error {
public:
    load_refused(const std::string& message, std::string refusal)
        : std::runtime_error(message)
        , m_refusal(std::move(refusal))
    {
    }

    [[nodiscard]] const std::string& refusal() const noexcept { return m_refusal; }

private:
    std::string m_refusal;
};

class load_budget {
public:
    // Asked with the bytes that the load under way would take in all; it
    // raises (anything) to refuse them.
    using allowance = std::function<void(std::size_t bytes)>;

    // The budget of the calling thread while the object lives; an inner
    // budget stands in for an outer one until it goes. `bound` names it in
    // a refusal.
    explicit load_budget(allowance allow, std::string bound = "the script's memory bound");
    ~load_budget();
    load_budget(const load_budget&) = delete;
    load_budget& operator=(const load_budget&) = delete;

    // Asks the calling thread's budget whether the load of `what` (a text
    // such as "Unable to load texture: x.png: its 6000x6000 pixels") may
    // take `bytes` in all. A refusal (the allowance raised std::bad_alloc)
    // raises load_refused; whatever else the allowance raises passes on.
    // Nothing happens without a budget.
    static void check(std::size_t bytes, const std::string& what);
    // Whether the calling thread has a budget.
    [[nodiscard]] static bool active() noexcept;

private:
    allowance m_allow;
    std::string m_bound;
    load_budget* m_outer;
};

} // namespace zyk
