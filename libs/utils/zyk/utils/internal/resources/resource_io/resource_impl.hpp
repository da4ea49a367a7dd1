#pragma once

#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/resources/resource_io/resource.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zyk {

// A resource over a file stream (std::fstream). The stream exists only while
// the resource is open; a file that does not open (also a folder) leaves the
// returned stream in its fail state without raising, and open_error() says
// why.
template<typename Stream>
class resource_impl final : public resource {
public:
    explicit resource_impl(std::string path) : m_path(std::move(path)) {}
    ~resource_impl() override { close(); }

    resource_impl(const resource_impl&) = delete;
    resource_impl& operator=(const resource_impl&) = delete;

    std::istream& open_read() override
    {
        if (is_open()) {
            ZYK_THROW(std::runtime_error, "Resource already opened");
        }
        m_stream = std::make_unique<Stream>();
        const std::filesystem::path path(m_path);
        // The file stream opens through the C library, which leaves the
        // cause of a failed open in errno.
        errno = 0;
        m_stream->open(path, std::ios::in | std::ios::binary);
        m_open_error = m_stream->is_open() ? 0 : errno;
        // Linux opens a folder for reading; it is no file, so it stays closed.
        std::error_code ec;
        if (m_stream->is_open() && std::filesystem::is_directory(path, ec)) {
            m_stream->close();
            m_stream->setstate(std::ios::failbit);
            m_open_error = EISDIR;
        }
        return *m_stream;
    }

    std::ostream& open_write() override
    {
        if (is_open()) {
            ZYK_THROW(std::runtime_error, "Resource already opened");
        }
        m_stream = std::make_unique<Stream>();
        m_stream->open(std::filesystem::path(m_path), std::ios::out | std::ios::trunc | std::ios::binary);
        return *m_stream;
    }

    [[nodiscard]] std::string get_path() const override { return m_path; }

    [[nodiscard]] int open_error() const noexcept override { return m_open_error; }

    [[nodiscard]] bool is_open() const override { return m_stream && m_stream->is_open(); }

    void close() override
    {
        if (m_stream) {
            m_stream->close();
            m_stream.reset();
        }
    }

private:
    std::unique_ptr<Stream> m_stream;
    std::string m_path;
    int m_open_error = 0;
};

} // namespace zyk
