// Writes the generated assets of the fixture effects under the folder given
// (the repository's tests/effects).

#include "fixture_assets.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

// Writes each generated file under the folder given, first making the folders it needs, since an
// ofstream does not create them. Binary mode keeps line-end bytes unchanged. A failed stream ends
// the run with 1 and leaves the earlier files written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: zyk_fixture_assets_generator <tests/effects folder>\n";
        return 2;
    }
    for (const auto& file : zyk::fixture_assets::all_files()) {
        const std::filesystem::path path = std::filesystem::path(argv[1]) / file.path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
