/*
 * Names, opens and closes recordings of frame data. Opening runs in a fixed order: the folder is
 * created, a free name is claimed by creating an empty file, and then a serializer is opened on
 * that path and wrapped together with it. From then on writing, closing and abandoning are passed
 * on to the serializer, and each tolerates its absence.
 */
#include <zyk/effect_player/internal/capture/capture_file.hpp>

#include <zyk/effect_player/internal/frame_data_serializer.hpp>
#include <zyk/utils/error.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zyk {

capture_file::capture_file(std::string path, std::unique_ptr<serialization::frame_data_serializer> serializer)
    : path(std::move(path))
    , serializer(std::move(serializer))
{
}

// Defined here because the header only forward-declares the serializer, and destroying the
// unique_ptr needs the complete type.
capture_file::~capture_file() = default;

void capture_file::write_frame(const frame_data& frame)
{
    if (serializer) {
        serializer->serialize_frame(frame);
    }
}

void capture_file::close()
{
    if (serializer) {
        serializer->close();
    }
}

std::string capture_file::abandon() noexcept
{
    return serializer ? serializer->abandon() : std::string();
}

std::string make_capture_file_name(std::time_t when)
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2 and is
    // printed as "2024-03".
    const auto length = std::snprintf(name, sizeof(name), "%04d-%02d-%02d_%02d-%02d-%02d.cbor", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(name, static_cast<std::size_t>(length));
}

std::string make_capture_file_name()
{
    return make_capture_file_name(std::time(nullptr));
}

namespace {

// Takes a name in the folder that no other file has: the generated name, or
// it with "_<n>" before the extension. The file is created here (exclusively,
// so two recordings opened at once cannot pick the same name); the
// serializer then opens it for writing.
std::filesystem::path reserve_generated_path(const std::filesystem::path& folder)
{
    const auto name = std::filesystem::path(make_capture_file_name());
    const auto stem = name.stem().string();
    const auto extension = name.extension().string();
    for (unsigned n = 0;; ++n) {
        // For n = 0 this gives "2024-03-07_09-05-01.cbor", for n = 1 "2024-03-07_09-05-01_1.cbor".
        const auto candidate = folder / (n == 0 ? name.string() : stem + "_" + std::to_string(n) + extension);
        if (auto* file = std::fopen(candidate.c_str(), "wbx")) {
            std::fclose(file);
            return candidate;
        }
        // Only a taken name is worth another number; an error such as a missing permission would
        // recur for each candidate and the loop would not end.
        if (errno != EEXIST) {
            // Let the serializer report why the file cannot be opened.
            return candidate;
        }
    }
}

} // namespace

std::unique_ptr<capture_file> create_frame_data_serializer(const std::string& folder,
    const std::optional<std::string>& file_name, int compression,
    const std::unordered_map<std::string, std::string>& device_info,
    const std::optional<std::vector<std::string>>& feature_keys)
{
    const auto folder_path = std::filesystem::path(folder);
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder_path, error);
    if (error) {
        ZYK_THROW(serialization::write_error,
            "Folder creation failed: " << folder << ". Error: " << error.message());
    }

    const auto path = file_name ? folder_path / *file_name : reserve_generated_path(folder_path);
    std::unique_ptr<serialization::frame_data_serializer> serializer;
    try {
        serializer = std::make_unique<serialization::frame_data_serializer>(path.string(), compression, device_info);
    } catch (...) {
        // An explicitly named file may have existed before this call, so it is left in place. The
        // error_code overload keeps a failed removal from replacing the exception being rethrown.
        if (!file_name) {
            // Give back the reserved name.
            std::filesystem::remove(path, error);
        }
        throw;
    }
    if (feature_keys) {
        serializer->set_feature_keys(*feature_keys);
    }
    return std::make_unique<capture_file>(path.string(), std::move(serializer));
}

} // namespace zyk
