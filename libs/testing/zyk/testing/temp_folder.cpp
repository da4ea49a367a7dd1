/*
 * Makes a uniquely named folder on construction, writes files into it on request and deletes the
 * whole tree on destruction.
 */
#include <zyk/testing/temp_folder.hpp>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace zyk::testing {

temp_folder::temp_folder()
{
    // Test names stay out of the name: tests look for texts in paths.
    static std::atomic<unsigned> counter{0};
    m_path = std::filesystem::temp_directory_path() /
             ("zyk_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // An earlier process with the same id may have left this folder behind.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
    // canonical() needs an existing path, so it comes after the creation.
    m_path = std::filesystem::canonical(m_path);
}

temp_folder::~temp_folder()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(m_path, ignored);
}

std::string temp_folder::write(const std::string& relative, const std::string& content) const
{
    const auto file = m_path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file.generic_string();
}

} // namespace zyk::testing
