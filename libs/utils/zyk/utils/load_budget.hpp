#pragma once

// The memory that loads may take. A script's memory bound covers what its
// calls make the effect's objects hold, the pictures, sounds and meshes it
// loads among them, but a load is counted only once it is done: a load that
// knows its size before it reads or decodes the file (the file's size, a
// picture's header, a sound's frames) asks the budget of its thread first,
// and is refused there when it would take the script past its bound. A
// decoder that learns the size only as it goes asks again as what it made
// grows. Without a budget (a host's call) nothing is asked.
//
// An effect has one account for the assets its config.json declares, which
// lives as long as the effect and is installed on every thread that loads
// for it (its reader, its drawing, its script runs). The account counts a
// load at its peak: what the effect's assets hold, what the loads under way
// hold meanwhile (a file's bytes while they are decoded: load_budget::held)
// and what the load asks for. It also bounds the bytes of every file read
// for it together, and carries a stop that its reads look at between two
// pieces (a reload, the window's close).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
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

// What one budget allows, what the loads under way hold against it, the
// bytes of the files read for it and its stop; shared by the threads that
// load for it.
class load_account {
public:
    // Asked with the bytes that the load under way would take in all, with
    // what the loads under way hold; it raises (anything) to refuse them.
    using allowance = std::function<void(std::size_t bytes)>;

    // `bound` names the budget in a refusal; `file_bound` bounds the bytes
    // of all the files read against the account together (0: no bound).
    explicit load_account(
        allowance allow, std::string bound = "the script's memory bound", std::size_t file_bound = 0);

    // From now on every read for the account stops before its next piece.
    void stop() noexcept { m_stopped.store(true, std::memory_order_release); }
    // Stopped, or the flag it shares set.
    [[nodiscard]] bool stopped() const noexcept
    {
        return m_stopped.load(std::memory_order_acquire)
            || (m_shared_stop && m_shared_stop->load(std::memory_order_acquire));
    }
    // A flag that stops the account as well once its owner sets it (from
    // any thread); given before the account is installed anywhere.
    void share_stop(std::shared_ptr<const std::atomic<bool>> flag) noexcept { m_shared_stop = std::move(flag); }

    // What the loads under way hold, and the bytes of the files read so far.
    [[nodiscard]] std::size_t under_way() const noexcept { return m_under_way.load(); }
    [[nodiscard]] std::size_t files_read() const noexcept { return m_files_read.load(); }

private:
    friend class load_budget;

    allowance m_allow;
    std::string m_bound;
    std::size_t m_file_bound;
    std::atomic<std::size_t> m_under_way{0};
    std::atomic<std::size_t> m_files_read{0};
    std::atomic<bool> m_stopped{false};
    std::shared_ptr<const std::atomic<bool>> m_shared_stop;
};

class load_budget {
public:
    using allowance = load_account::allowance;

    // The budget of the calling thread while the object lives, with an
    // account of its own; an inner budget stands in for an outer one until
    // it goes. `bound` names it in a refusal.
    explicit load_budget(allowance allow, std::string bound = "the script's memory bound");
    // The shared account as the calling thread's budget while the object
    // lives.
    explicit load_budget(std::shared_ptr<load_account> account);
    ~load_budget();
    load_budget(const load_budget&) = delete;
    load_budget& operator=(const load_budget&) = delete;

    // Asks the calling thread's budget whether the load of `what` (a text
    // such as "Unable to load texture: x.png: its 6000x6000 pixels") may
    // take `bytes` in all, beside what the loads under way hold. A refusal
    // (the allowance raised std::bad_alloc) raises load_refused; whatever
    // else the allowance raises passes on. Nothing happens without a
    // budget.
    static void check(std::size_t bytes, const std::string& what);
    // As check, for a file of `bytes` about to be read; its bytes are also
    // counted against the account's bound of file bytes, and refused past
    // it.
    static void check_file(std::size_t bytes, const std::string& what);
    // Whether the calling thread has a budget.
    [[nodiscard]] static bool active() noexcept;
    // Whether a budget installed on the calling thread, inner or outer, was
    // stopped (load_account::stop).
    [[nodiscard]] static bool stopped() noexcept;

    // Bytes a load under way holds while the object lives (the file's
    // bytes while they are decoded), counted against the calling thread's
    // budget beside what each later check asks; nothing without one. They
    // were asked for already (check_file).
    class held {
    public:
        explicit held(std::size_t bytes);
        ~held();
        held(const held&) = delete;
        held& operator=(const held&) = delete;

    private:
        std::shared_ptr<load_account> m_account;
        std::size_t m_bytes;
    };

private:
    std::shared_ptr<load_account> m_account;
    load_budget* m_outer;
};

} // namespace zyk
