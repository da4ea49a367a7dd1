/*
 * Loads a model from memory, runs it through the C API with or without the XNNPACK delegate, and
 * turns pictures into the float inputs it takes. The constructor goes from model to options to
 * interpreter to allocated tensors, and stops at the first of these that fails. Error reporter
 * texts and refused input copies land in one list, which joined() prints. A file that cannot be
 * opened or decoded throws, while a model that fails shows as ok() false or an empty result.
 */
#include "runner.hpp"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zyk::tflite::testing {

const char* path_name(path p)
{
    return p == path::reference ? "reference" : "xnnpack";
}

void reported_errors::collect(void* user_data, const char* format, va_list args)
{
    // A report longer than 1023 characters is cut there, as vsnprintf keeps the last byte for the
    // terminator.
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    static_cast<reported_errors*>(user_data)->texts.emplace_back(text);
}

std::string reported_errors::joined() const
{
    std::string out;
    for (const auto& t : texts) {
        out += t + "\n";
    }
    return out;
}

loaded_model::loaded_model(const std::vector<std::uint8_t>& bytes, path p, int threads)
{
    // The reporter is given the address of m_errors, so this object must stay in place while the
    // model or interpreter can still report.
    m_model.reset(TfLiteModelCreateWithErrorReporter(bytes.data(), bytes.size(), reported_errors::collect, &m_errors));
    if (!m_model) {
        return;
    }
    auto* options = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options, threads);
    TfLiteInterpreterOptionsSetErrorReporter(options, reported_errors::collect, &m_errors);
    if (p == path::xnnpack) {
        auto delegate_options = TfLiteXNNPackDelegateOptionsDefault();
        delegate_options.num_threads = threads;
        // m_delegate is declared before m_interpreter, so destruction frees the interpreter first
        // and the delegate outlives its user.
        m_delegate.reset(TfLiteXNNPackDelegateCreate(&delegate_options));
        TfLiteInterpreterOptionsAddDelegate(options, m_delegate.get());
    }
    m_interpreter.reset(TfLiteInterpreterCreate(m_model.get(), options));
    TfLiteInterpreterOptionsDelete(options);
    if (m_interpreter && TfLiteInterpreterAllocateTensors(m_interpreter.get()) != kTfLiteOk) {
        // ok() tests only this pointer, so dropping the interpreter is what makes a failed
        // allocation visible.
        m_interpreter.reset();
    }
}

std::vector<std::vector<float>> loaded_model::run(const std::vector<std::vector<float>>& inputs)
{
    if (!ok()) {
        return {};
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto* tensor = TfLiteInterpreterGetInputTensor(m_interpreter.get(), static_cast<int32_t>(i));
        // The length is passed in bytes: a 192 x 192 x 3 picture is 110592 floats, or 442368
        // bytes.
        if (TfLiteTensorCopyFromBuffer(tensor, inputs[i].data(), inputs[i].size() * sizeof(float)) != kTfLiteOk) {
            m_errors.texts.push_back("input " + std::to_string(i) + " does not fit");
            return {};
        }
    }
    if (TfLiteInterpreterInvoke(m_interpreter.get()) != kTfLiteOk) {
        return {};
    }
    std::vector<std::vector<float>> outputs;
    for (int32_t i = 0; i < TfLiteInterpreterGetOutputTensorCount(m_interpreter.get()); ++i) {
        const auto* tensor = TfLiteInterpreterGetOutputTensor(m_interpreter.get(), i);
        std::vector<float> values(TfLiteTensorByteSize(tensor) / sizeof(float));
        if (TfLiteTensorCopyToBuffer(tensor, values.data(), values.size() * sizeof(float)) != kTfLiteOk) {
            // One unreadable output discards those already gathered, so a caller gets either the
            // full set or nothing.
            return {};
        }
        outputs.push_back(std::move(values));
    }
    return outputs;
}

std::vector<std::uint8_t> read_file(const std::string& path)
{
    // Binary mode keeps platforms that translate line ends from altering the model's bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> load_picture(const std::string& path, int size, bool signed_range)
{
    return load_picture(path, square{0, 0, 0}, size, signed_range);
}

std::vector<float> load_picture(const std::string& path, const square& part, int size, bool signed_range)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument makes stb_image deliver three channels whatever the file holds, which the
    // pixel stride of 3 below relies on.
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (pixels == nullptr) {
        throw std::runtime_error("cannot decode " + path);
    }
    std::vector<float> out(static_cast<std::size_t>(size) * size * 3);
    // Coordinates past an edge repeat the edge pixel. The bilinear step needs this at the borders,
    // and so does a square that reaches outside the picture.
    auto at = [&](int x, int y, int c) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return static_cast<float>(pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c]);
    };
    // Side 0: the whole picture.
    const bool whole = part.side <= 0;
    const float left = whole ? 0.0F : static_cast<float>(part.left);
    const float top = whole ? 0.0F : static_cast<float>(part.top);
    // The two axes scale separately, so a whole picture that is not square is stretched to fit
    // rather than cropped.
    const float across = static_cast<float>(whole ? width : part.side) / static_cast<float>(size);
    const float down = static_cast<float>(whole ? height : part.side) / static_cast<float>(size);
    for (int y = 0; y < size; ++y) {
        // With top 0 and down 4, row 0 samples 0.5 * 4 - 0.5 = 1.5, halfway between source rows 1
        // and 2. With down 0.5 it samples -0.25: floor gives row -1 and a weight of 0.75, where a
        // plain cast would give row 0 and a negative weight.
        const float sy = top + (static_cast<float>(y) + 0.5F) * down - 0.5F;
        const int y0 = static_cast<int>(std::floor(sy));
        const float fy = sy - static_cast<float>(y0);
        for (int x = 0; x < size; ++x) {
            const float sx = left + (static_cast<float>(x) + 0.5F) * across - 0.5F;
            const int x0 = static_cast<int>(std::floor(sx));
            const float fx = sx - static_cast<float>(x0);
            for (int c = 0; c < 3; ++c) {
                const float v = at(x0, y0, c) * (1 - fx) * (1 - fy) + at(x0 + 1, y0, c) * fx * (1 - fy)
                                + at(x0, y0 + 1, c) * (1 - fx) * fy + at(x0 + 1, y0 + 1, c) * fx * fy;
                // Byte 255 becomes 1 in both ranges; byte 0 becomes -1 in the signed one and 0 in
                // the other.
                out[(static_cast<std::size_t>(y) * size + x) * 3 + c] =
                    signed_range ? v / 127.5F - 1.0F : v / 255.0F;
            }
        }
    }
    stbi_image_free(pixels);
    return out;
}

} // namespace zyk::tflite::testing
