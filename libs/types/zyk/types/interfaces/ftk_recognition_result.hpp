#pragma once

namespace zyk::interfaces {

// The tracked faces of a frame as code outside the recognizer reads them.
class ftk_recognition_result {
public:
    virtual ~ftk_recognition_result() = default;
};

} // namespace zyk::interfaces
