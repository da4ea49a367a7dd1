#pragma once

// Why the viewer's work ends before it is done, and how its process ends:
// a signal (interruption.hpp: exit status 128 + the signal, the unfinished
// results removed); the effect failed (loading, activating, or stopped
// because a run of its script did not come back: no result is written from
// then on, status 1), which effect_failure_watch hears; a script run that
// never came back (zyk::script_runs_stalled: main ends the process with
// std::_Exit, without tearing anything down). docs/architecture.md
// ("Signals and partial results") tells each in full.

#include <zyk/effect_player/interfaces/effect_manager.hpp>

#include <mutex>
#include <string>

namespace zyk::viewer {

// Keeps the first failure the effect manager reports ("effect_manager"
// errors: loading, activating or stopping the effect). Any thread.
class effect_failure_watch : public interfaces::error_listener {
public:
    void on_error(const std::string& domain, const std::string& message) override;

    // The first failure, empty while none came.
    [[nodiscard]] std::string first() const;

private:
    mutable std::mutex m_mutex;
    std::string m_first;
};

// The line that says the effect named on the command line could not be
// used, and why.
[[nodiscard]] std::string effect_failure_line(const std::string& effect, const std::string& failure);

} // namespace zyk::viewer
