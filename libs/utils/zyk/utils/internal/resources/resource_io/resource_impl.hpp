#pragma once

#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/resources/resource_io/resource.hpp>
#include <zyk/utils/regular_file.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace zyk {

// A resource over a file stream (std::fstream). The stream exists only while
// the resource is open; a file that does not open leaves the returned stream
// in its fail state without raising, and open_error() and open_failure() say
// why. Only a regular file is opened for reading, without waiting (a FIFO,
// a device or a socket would hold the reader for ever; a folder is no
// file): the stream reads the file that was opened and checked.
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
        m_open_error = 0;
        m_open_failure.clear();
        try {
            m_file.emplace(std::filesystem::path(m_path));
        } catch (const regular_file_error& e) {
            m_open_error = e.error();
            m_open_failure = e.cause();
            m_stream->setstate(std::ios::failbit);
            return *m_stream;
        }
        // The file that was opened and checked, under the name that reaches
        // it again; where that name is not offered, the file's own name.
        m_stream->open(std::filesystem::path(m_file->reopen_name()), std::ios::in | std::ios::binary);
        if (!m_stream->is_open()) {
            m_stream->clear();
            m_stream->open(std::filesystem::path(m_path), std::ios::in | std::ios::binary);
        }
        if (!m_stream->is_open()) {
            m_file.reset();
            m_open_failure = "the file could not be opened again";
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
    [[nodiscard]] std::string open_failure() const override
    {
        return m_open_error == 0 && !m_open_failure.empty() ? m_open_failure : resource::open_failure();
    }

    [[nodiscard]] bool is_open() const override { return m_stream && m_stream->is_open(); }

    void close() override
    {
        if (m_stream) {
            m_stream->close();
            m_stream.reset();
        }
        m_file.reset();
    }

protected:
    [[nodiscard]] const regular_file* opened_file() const noexcept override
    {
        return is_open() && m_file ? &*m_file : nullptr;
    }

private:
    std::unique_ptr<Stream> m_stream;
    // The file being read, while the stream reads it.
    std::optional<regular_file> m_file;
    std::string m_path;
    int m_open_error = 0;
    // Why the last open_read failed when no errno value says it (a FIFO).
    std::string m_open_failure;
};

} // namespace zyk
