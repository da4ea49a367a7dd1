#include <zyk/utils/internal/resources/resource_io/resource.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/regular_file.hpp>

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

std::vector<std::uint8_t> resource::read_all(const size_check& check_size)
{
    std::vector<std::uint8_t> bytes;
    read_with([&](const regular_file& file) { bytes = file.read_all(check_size); });
    return bytes;
}

void resource::read_with(const std::function<void(const regular_file& file)>& use)
{
    // Opened first: a refused open (the caller holds the resource open) must
    // leave the caller's stream alone.
    (void)open_read();
    struct closer {
        resource& r;
        ~closer() { r.close(); }
    } guard{*this};

    if (!is_open()) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path() << ": " << open_failure());
    }
    try {
        if (const regular_file* file = opened_file()) {
            use(*file);
        } else {
            use(regular_file(get_path()));
        }
    } catch (const regular_file_error& e) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path() << ": " << e.cause());
    }
}

} // namespace zyk
