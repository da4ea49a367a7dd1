#pragma once

#include <stdexcept>

namespace zyk::js {

// The error of the script binding. Raised with ZYK_THROW, so its text reads
// "At <source>:<line>. <message>".
class exception : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace zyk::js
