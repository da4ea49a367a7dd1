#include "cbor_reader.hpp"

#include <cbor.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace zyk::testing {
namespace {

using nlohmann::json;

json to_json(const cbor_item_t* item)
{
    switch (cbor_typeof(item)) {
    case CBOR_TYPE_UINT:
        return cbor_get_int(item);
    case CBOR_TYPE_BYTESTRING: {
        const auto* p = cbor_bytestring_handle(item);
        return json::binary(byte_vector(p, p + cbor_bytestring_length(item)));
    }
    case CBOR_TYPE_STRING:
        return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item));
    case CBOR_TYPE_ARRAY: {
        json out = json::array();
        for (std::size_t i = 0; i < cbor_array_size(item); ++i) {
            out.push_back(to_json(cbor_array_handle(item)[i]));
        }
        return out;
    }
    case CBOR_TYPE_MAP: {
        json out = json::object();
        for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
            const auto& pair = cbor_map_handle(item)[i];
            const json key = to_json(pair.key);
            if (!key.is_string() || out.contains(key.get<std::string>())) {
                throw std::runtime_error("map keys must be distinct texts");
            }
            out[key.get<std::string>()] = to_json(pair.value);
        }
        return out;
    }
    case CBOR_TYPE_FLOAT_CTRL:
        if (cbor_is_bool(item)) {
            return cbor_get_bool(item);
        }
        break;
    default:
        break;
    }
    throw std::runtime_error("unexpected CBOR item");
}

using item_ptr = std::unique_ptr<cbor_item_t, void (*)(cbor_item_t*)>;

item_ptr load(const std::uint8_t* data, std::size_t size, std::size_t* used)
{
    cbor_load_result result{};
    item_ptr item(cbor_load(data, size, &result), [](cbor_item_t* p) { cbor_decref(&p); });
    if (!item || result.error.code != CBOR_ERR_NONE) {
        throw std::runtime_error("not a complete CBOR item");
    }
    if (used != nullptr) {
        *used = result.read;
    }
    return item;
}

} // namespace

byte_vector read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json decode_item(const std::uint8_t* data, std::size_t size, std::size_t* used)
{
    return to_json(load(data, size, used).get());
}

byte_vector inflate_stream(const byte_vector& stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        throw std::runtime_error("inflateInit");
    }
    byte_vector out;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t done = out.size();
        out.resize(done + 65536);
        z.next_out = out.data() + done;
        z.avail_out = 65536;
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(done + 65536 - z.avail_out);
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) {
        throw std::runtime_error("not one complete zlib stream");
    }
    return out;
}

recording decode_recording(const byte_vector& file)
{
    recording r;
    std::size_t header_size = 0;
    r.header = decode_item(file.data(), file.size(), &header_size);
    std::size_t array_size = 0;
    const auto array = load(file.data() + header_size, file.size() - header_size, &array_size);
    EXPECT_EQ(header_size + array_size, file.size()) << "nothing after the frame array";
    EXPECT_TRUE(cbor_isa_array(array.get()) && cbor_array_is_indefinite(array.get()));
    for (std::size_t i = 0; i < cbor_array_size(array.get()); ++i) {
        const cbor_item_t* item = cbor_array_handle(array.get())[i];
        if (cbor_isa_bytestring(item)) {
            const auto* p = cbor_bytestring_handle(item);
            const auto plain = inflate_stream(byte_vector(p, p + cbor_bytestring_length(item)));
            std::size_t used = 0;
            r.frames.push_back(decode_item(plain.data(), plain.size(), &used));
            EXPECT_EQ(used, plain.size());
            r.compressed.push_back(true);
        } else {
            EXPECT_TRUE(cbor_isa_map(item) && cbor_map_is_indefinite(item));
            r.frames.push_back(to_json(item));
            r.compressed.push_back(false);
        }
    }
    return r;
}

std::vector<std::uint64_t> frame_numbers(const recording& file)
{
    std::vector<std::uint64_t> numbers;
    for (const auto& f : file.frames) {
        numbers.push_back(f["frame_number"].get<std::uint64_t>());
    }
    return numbers;
}

byte_vector binary(const nlohmann::json& value)
{
    return value.get_binary();
}

} // namespace zyk::testing
