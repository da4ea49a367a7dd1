#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace zyk {

class regular_file;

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

    // Why the last open_read failed, as an errno value (EACCES for a file
    // without the right to read it, EISDIR for a folder); 0 when it did not
    // fail or the cause is unknown.
    [[nodiscard]] virtual int open_error() const noexcept { return 0; }
    // The same as a text: the system's words for open_error(), or what
    // else refused the file ("it is a FIFO, not a regular file").
    [[nodiscard]] virtual std::string open_failure() const;

    // The whole content; the resource is closed afterwards. A resource that
    // cannot be opened or read (a missing file, a folder, a file without the
    // right to read it) raises std::runtime_error naming the resource and
    // the cause ("Resource can not be read: <path>: Permission denied")
    // rather than yielding content. It is read as regular_file::read_all
    // reads: in pieces, `check_size` (when given) seeing the size before
    // anything is read and again when the file grows, and stopped by a stop
    // request ("...: the read was stopped: the program was asked to end").
    using size_check = std::function<void(std::size_t size)>;
    [[nodiscard]] std::vector<std::uint8_t> read_all(const size_check& check_size = {});
    // Opens the resource and hands `use` the regular file it opened, which
    // `use` reads as it likes (it may also leave it unread); closed
    // afterwards. Refused opens and failed or stopped reads raise as
    // read_all raises them; whatever else `use` raises passes on.
    void read_with(const std::function<void(const regular_file& file)>& use);

protected:
    // The regular file that open_read opened, while it is open; null when
    // the resource has none (it is then opened by its path).
    [[nodiscard]] virtual const regular_file* opened_file() const noexcept { return nullptr; }
};

} // namespace zyk
