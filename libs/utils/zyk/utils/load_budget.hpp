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
// for it (its reader, its drawing, its script runs, its videos' decoding).
// The account counts a load at its peak: what the effect's assets hold,
// what the loads under way hold meanwhile (a file's bytes while they are
// decoded: load_budget::held) and what the load asks for. Every file read
// for it counts against the bound of the files read together (a file read
// again too); what its loads made of a file is taken by a later load of the
// same file, under any name, unread and uncounted (read_once.hpp). Its
// reads look between two pieces at its stops: the stop for good as the
// effect goes, and the stops of the reads under way (a reload, another
// load, the window's close).

#include <zyk/utils/file_identity.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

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
    // Raised by its owner, from any thread, to stop the reads under way.
    using stop_count = std::atomic<std::uint64_t>;

    // `bound` names the budget in a refusal; `file_bound` bounds the bytes
    // of all the files read against the account together (0: no bound).
    explicit load_account(
        allowance allow, std::string bound = "the script's memory bound", std::size_t file_bound = 0);

    // From now on every read for the account stops before its next piece.
    void stop() noexcept { m_stopped.store(true, std::memory_order_release); }
    [[nodiscard]] bool stopped() const noexcept { return m_stopped.load(std::memory_order_acquire); }
    // A count whose every rise stops the reads for the account under way
    // then: those of a thread that installed it before (load_budget) and of
    // the threads that carry its stops from there (read_stops); reads begun
    // later go on. Given before the account is installed anywhere.
    void share_stop(std::shared_ptr<const stop_count> count) noexcept { m_shared_stop = std::move(count); }
    [[nodiscard]] std::uint64_t stops_under_way() const noexcept
    {
        return m_shared_stop ? m_shared_stop->load(std::memory_order_acquire) : 0;
    }

    // What the loads under way hold, and the bytes of the files read so far.
    [[nodiscard]] std::size_t under_way() const noexcept { return m_under_way.load(); }
    [[nodiscard]] std::size_t files_read() const noexcept { return m_files_read.load(); }

private:
    friend class load_budget;

    // Counts `bytes` into `counter` unless that passes the file bound.
    [[nodiscard]] bool count_within(std::atomic<std::size_t>& counter, std::size_t bytes, std::size_t& after);

    allowance m_allow;
    std::string m_bound;
    std::size_t m_file_bound;
    std::atomic<std::size_t> m_under_way{0};
    std::atomic<std::size_t> m_files_read{0};
    std::atomic<bool> m_stopped{false};
    std::shared_ptr<const stop_count> m_shared_stop;
    // What loads made of the files they read (read_once), by the made
    // object's type, the file and how it was read; on any thread.
    struct made_key {
        std::type_index type;
        file_identity file;
        std::string how;

        friend bool operator<(const made_key& a, const made_key& b)
        {
            return std::tie(a.type, a.file, a.how) < std::tie(b.type, b.file, b.how);
        }
    };
    std::mutex m_made_mutex;
    std::map<made_key, std::weak_ptr<const void>> m_made;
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
    // it (every read, a file read again too).
    static void check_file(std::size_t bytes, const std::string& what);
    // Whether the calling thread has a budget.
    [[nodiscard]] static bool active() noexcept;
    // Whether the reads of the calling thread are to stop: a budget
    // installed on it, inner or outer, or stops it carries (read_stops),
    // was stopped for good or stopped since it was installed or carried.
    [[nodiscard]] static bool stopped() noexcept;

    // The accounts of the calling thread's budgets, for a thread that reads
    // on for what is loaded here (a video's decoding), where their stops
    // reach its reads (carried).
    class read_stops {
    private:
        friend class load_budget;
        std::vector<std::shared_ptr<const load_account>> m_accounts;
    };
    [[nodiscard]] static read_stops stops();

    // The stops of `stops`' accounts looked at by the reads of the calling
    // thread while the object lives, as if their budgets were installed
    // here (nothing is counted against them): their stop for good, and the
    // stops of the reads under way from now on.
    class carried {
    public:
        explicit carried(const read_stops& stops);
        ~carried();
        carried(const carried&) = delete;
        carried& operator=(const carried&) = delete;

    private:
        friend class load_budget;
        [[nodiscard]] bool stopped() const noexcept;

        const read_stops* m_stops;
        // Each account's stops of the reads under way when it was carried.
        std::vector<std::uint64_t> m_stops_at;
        const carried* m_outer;
    };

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
    template<typename T, typename Make>
    friend std::shared_ptr<const T> read_once(const file_identity& file, const std::string& how, Make&& make);

    // What a load for the calling thread's account made of `file`, as a
    // `type` read `how`, while anything holds it; null without an account.
    // Untyped: only read_once, whose key holds the type, reaches it.
    [[nodiscard]] static std::shared_ptr<const void> made(
        std::type_index type, const file_identity& file, const std::string& how);
    // Keeps `made` there, unless what another load made meanwhile is held
    // there: what is kept there now (`made` without an account).
    [[nodiscard]] static std::shared_ptr<const void> keep(
        std::type_index type, const file_identity& file, const std::string& how, std::shared_ptr<const void> made);

    std::shared_ptr<load_account> m_account;
    // The account's stops of the reads under way when it was installed.
    std::uint64_t m_stops_at;
    load_budget* m_outer;
};

} // namespace zyk
