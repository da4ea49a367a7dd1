#include <zyk/utils/internal/resources/resource_io/resource.hpp>

#include <zyk/utils/error.hpp>

#include <cerrno>
#include <system_error>

namespace zyk {

namespace {

// The system's words for an errno value; a failure without one (0) says so.
std::string cause_of(int error)
{
    return error != 0 ? std::generic_category().message(error) : std::string("the read failed");
}

} // namespace

std::string resource::open_failure() const
{
    return cause_of(open_error());
}

std::vector<std::uint8_t> resource::read_all(const std::function<void(std::size_t)>& check_size)
{
    // Opened first: a refused open (the caller holds the resource open) must
    // leave the caller's stream alone.
    std::istream& in = open_read();
    struct closer {
        resource& r;
        ~closer() { r.close(); }
    } guard{*this};

    const auto refuse = [&](int error) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path() << ": " << cause_of(error));
    };
    if (!is_open()) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path() << ": " << open_failure());
    }
    errno = 0;
    if (!in.seekg(0, std::ios::end)) {
        refuse(errno);
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0, std::ios::beg)) {
        refuse(errno);
    }
    if (check_size) {
        check_size(static_cast<std::size_t>(size));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    errno = 0;
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        refuse(errno);
    }
    return bytes;
}

} // namespace zyk
