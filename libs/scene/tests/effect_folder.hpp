#pragma once

#include "asset_fixture.hpp"

#include <zyk/utils/resource_manager.hpp>

#include <stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

inline void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<char*>(data), static_cast<std::size_t>(size));
}

// A PNG file of `channels` bytes per pixel, rows first to last.
inline std::string png(int width, int height, int channels, const std::vector<std::uint8_t>& pixels)
{
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

// An asset manager whose files come from a temporary effect folder.
class effect_folder_test : public asset_manager_test {
protected:
    effect_folder_test()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + folder.str());
    }

    temp_folder folder;
    zyk::resource_manager resources;
};
