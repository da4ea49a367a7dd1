// Fuzz target of the classifier reader: the input is a classifier file whose
// records name the files of a small synthetic head model.

#include <zyk/ftk_engine/classifier.hpp>

#include "synthetic_models.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// The synthetic head model, written once and removed at exit.
struct model_folder_t {
    model_folder_t()
        : path((std::filesystem::temp_directory_path() / ("zyk_ftk_classifier_fuzz_" + std::to_string(::getpid())))
                   .string())
    {
        lbf::testing::write_synthetic_head_model(path, 2);
    }
    ~model_folder_t()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

const std::string& model_folder()
{
    static const model_folder_t folder;
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lbf::LbfClassifier classifier;
    try {
        classifier.load_bytes({data, size}, "fuzz input", model_folder());
    } catch (const std::runtime_error&) {
        // A refused file is a fine outcome; crashes and other errors are not.
    }
    return 0;
}
