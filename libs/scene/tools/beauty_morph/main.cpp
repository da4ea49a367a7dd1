// Writes the beauty morph data source:
//     zyk_beauty_morph_generator libs/scene/zyk/scene/internal/render/rak_renderer/beauty_morph_data.cpp

#include "beauty_morph_generator.hpp"

#include <zyk/utils/face_model_tables.hpp>

#include <exception>
#include <fstream>
#include <iostream>

// Builds the morph from entry 1 of the built-in face geometry and writes its source text to the
// path given. The division by sizeof(float) turns a size in bytes into the span's count of floats.
// Generation comes before the output is opened, so an exception there leaves an existing file
// untouched. Wrong usage returns 2, a failure 1.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output .cpp>\n";
        return 2;
    }
    try {
        const auto& face = zyk::builtin_face_geometry().at(1);
        const auto morph = zyk::tools::generate_beauty_morph(
            {face.positions, face.positions_size / sizeof(float)}, zyk::landmark_to_head_vertex);
        std::ofstream out(argv[1], std::ios::binary);
        out << zyk::tools::beauty_morph_source(morph);
        if (!out) {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
