#pragma once

#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/resources/resource_io/resource.hpp>
#include <zyk/utils/regular_file.hpp>

#include <cerrno>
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
// file): the stream reads the file that was opened and checked. A resource
// with a folder is opened beneath it (regular_file.hpp): `path` is then the
// folder joined with a name that stays in it.
template<typename Stream>
class resource_impl final : public resource {
public:
    explicit resource_impl(std::string path, std::string folder = {})
        : m_path(std::move(path))
        , m_folder(std::move(folder))
    {
    }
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
            if (m_folder.empty()) {
                m_file.emplace(std::filesystem::path(m_path));
            } else {
                m_file.emplace(std::filesystem::path(m_folder),
                    std::filesystem::path(m_path).lexically_relative(std::filesystem::path(m_folder)));
            }
        } catch (const regular_file_error& e) {
            m_open_error = e.error();
            m_open_failure = e.cause();
            m_stream->setstate(std::ios::failbit);
            return *m_stream;
        }
        // The file that was opened and checked, under the name that reaches
        // it again; where that name is not offered, the file's own name
        // (never for a file opened beneath a folder: the name may lead
        // elsewhere by now).
        m_stream->open(std::filesystem::path(m_file->reopen_name()), std::ios::in | std::ios::binary);
        if (!m_stream->is_open() && m_folder.empty()) {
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
        // The door's words where the system's say less: a FIFO (no errno), a
        // name that leads out of its folder (EXDEV, ELOOP).
        const bool door_words = m_open_error == 0 || m_open_error == EXDEV || m_open_error == ELOOP;
        return door_words && !m_open_failure.empty() ? m_open_failure : resource::open_failure();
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
    // The folder the file is opened beneath; empty for a user's path.
    std::string m_folder;
    int m_open_error = 0;
    // Why the last open_read failed, in the door's words (a FIFO, a name
    // leading out of its folder).
    std::string m_open_failure;
};

} // namespace zyk
