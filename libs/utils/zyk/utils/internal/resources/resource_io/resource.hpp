#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace zyk {

// One named resource handed out by a URL scheme handler. It is closed when
// made; the caller opens it for reading or writing, once at a time, and
// closes it again.
class resource {
public:
    virtual ~resource() = default;

    virtual std::istream& open_read() = 0;
    virtual std::ostream& open_write() = 0;
    [[nodiscard]] virtual std::string get_path() const = 0;
    [[nodiscard]] virtual bool is_open() const = 0;
    virtual void close() = 0;

    // The whole content; the resource is closed afterwards. A resource that
    // cannot be opened or read (a missing file, a folder) raises
    // std::runtime_error rather than yielding content.
    [[nodiscard]] std::vector<std::uint8_t> read_all();
};

} // namespace zyk
