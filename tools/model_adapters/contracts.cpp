/*
 * Ties each adapted model's path to the public model it is made from and to the function that
 * turns the one's bytes into the other's. Several entries share a source, and a separate reader
 * loads a whole file as bytes.
 */
#include "contracts.hpp"

#include "background.hpp"
#include "body_box.hpp"
#include "face_detector.hpp"
#include "hair.hpp"
#include "landmarks.hpp"
#include "lip_contours.hpp"
#include "lips.hpp"
#include "pose.hpp"
#include "prior.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zyk::model_adapters {

const std::vector<contract>& contracts()
{
    // Built once, on the first call, and shared by later ones. Lambdas fix a side, size or
    // orientation so that each entry takes just the source's bytes. The hair entries have a null
    // source and ignore those bytes, so check for null before opening a source; they differ only
    // in swapped width and height.
    static const std::vector<contract> list{
        {"flow/ssd_uint8.tflite", "npm/@mediapipe__face_detection/package/face_detection_full_range.tflite",
         [](const std::vector<std::uint8_t>& m) { return face_detector::adapt(m); }},
        {"flow/ssd_uint8_vert.tflite", "npm/@mediapipe__face_detection/package/face_detection_full_range.tflite",
         [](const std::vector<std::uint8_t>& m) { return face_detector::adapt(m, face_detector::orientation::portrait); }},
        {"flow/bg_desktop_vert.tflite", "npm/@mediapipe__selfie_segmentation/package/selfie_segmentation.tflite",
         background::adapt},
        {"flow/bg_desktop_horiz.tflite",
         "npm/@mediapipe__selfie_segmentation/package/selfie_segmentation_landscape.tflite", background::adapt},
        {"flow/ftk_prior.tflite", face_mesh_model, prior::adapt},
        {"flow/landmarks_128.tflite", face_mesh_model,
         [](const std::vector<std::uint8_t>& m) { return landmarks::adapt(m, 128); }},
        {"flow/landmarks_224.tflite", face_mesh_model,
         [](const std::vector<std::uint8_t>& m) { return landmarks::adapt(m, 224); }},
        {"flow/hair_lite_vert.tflite", nullptr,
         [](const std::vector<std::uint8_t>&) { return hair::write(hair::upright_width, hair::upright_height); }},
        {"flow/hair_lite_horiz.tflite", nullptr,
         [](const std::vector<std::uint8_t>&) { return hair::write(hair::upright_height, hair::upright_width); }},
        {"flow/lips_segmentation.tflite", face_mesh_model, lips::adapt},
        {"flow/lip_contours.tflite", face_mesh_attention_model, lip_contours::adapt},
        {"flow/ssd_body_box.tflite", "models/pose_detection.tflite", body_box::adapt},
        {"flow/pose_estimation.tflite", "npm/@mediapipe__pose/package/pose_landmark_lite.tflite", pose::adapt},
    };
    return list;
}

std::vector<std::uint8_t> read_file(const std::string& path)
{
    // Binary mode keeps the bytes as stored, where text mode on Windows would alter line endings.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    // Stream buffer iterators also keep bytes that look like whitespace, which formatted reading
    // would skip. An empty file gives an empty vector, not an exception.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace zyk::model_adapters
