#pragma once

namespace zyk::interfaces {

// Which eyes of a tracked face are open.
struct eyes_status {
    bool is_left_open = true;
    bool is_right_open = true;

    friend bool operator==(const eyes_status&, const eyes_status&) = default;
};

} // namespace zyk::interfaces
