#pragma once

// What came of a run of an effect's script that a caller asked for (the
// rule: docs/architecture.md, "Script runs and the stall rule").

namespace zyk {

enum class run_outcome {
    // It came back (what it raised is raised to the caller).
    came,
    // It did not come back and was let go: the script runs nothing more.
    stalled,
    // The caller's own time to wait passed first: the run goes on alone, or
    // did not start while the one before it went on.
    late,
};

} // namespace zyk
