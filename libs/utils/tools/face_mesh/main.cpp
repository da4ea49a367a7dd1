// Writes the built-in face mesh source:
//     zyk_face_mesh_generator libs/utils/zyk/utils/internal/face_mesh_data.cpp

#include "face_mesh_generator.hpp"

#include <zyk/utils/face_model_tables.hpp>

#include <exception>
#include <fstream>
#include <iostream>

// Generates the mesh in memory, then writes it as source text; exits with 2 for a wrong argument
// count and 1 for a reported failure.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output .cpp>\n";
        return 2;
    }
    try {
        // Must precede opening the output, which truncates it: if generation throws, the old file
        // survives.
        const auto mesh = zyk::tools::generate_face_mesh(zyk::landmark_to_head_vertex);
        std::ofstream out(argv[1], std::ios::binary);
        out << zyk::tools::face_mesh_source(mesh);
        // A failed open also lands here, because the stream stays failed and ignores the
        // insertion.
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
