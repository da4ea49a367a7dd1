#pragma once

// Which file an open descriptor reads, whatever name opened it: what the
// door gives (regular_file::identity) and what loads know a file by
// (read_once.hpp, load_budget.hpp).

#include <cstdint>
#include <tuple>

namespace zyk {

// Two names of one file (a link, a hard link, "./a.png" and "a.png") give
// the same. The time of its last change tells a file apart from one made
// later under the inode of a file removed, and from itself once changed.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;

    // Spelt out: the header is also read as C++17 (the fuzz build).
    friend bool operator==(const file_identity& a, const file_identity& b)
    {
        return a.device == b.device && a.inode == b.inode && a.changed_ns == b.changed_ns;
    }
    friend bool operator!=(const file_identity& a, const file_identity& b) { return !(a == b); }
    friend bool operator<(const file_identity& a, const file_identity& b)
    {
        return std::tie(a.device, a.inode, a.changed_ns) < std::tie(b.device, b.inode, b.changed_ns);
    }
};

} // namespace zyk
