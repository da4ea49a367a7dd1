/*
 * Wraps libcbor's constructors so that each new item is held at once by a reference-counted
 * handle. The builders pass their raw pointer through one function, which turns null into an
 * exception, so callers get a usable item or a throw.
 */
#include <zyk/effect_player/internal/cbor_helpers.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>

namespace zyk::serialization::cbor_helpers {
namespace {

[[noreturn]] void allocation_failed()
{
    ZYK_THROW(std::runtime_error, "Unable to allocate memory for cbor item");
}

} // namespace

cbor_item_ptr mk_cbor_item_ptr(cbor_item_t* item)
{
    if (item == nullptr) {
        allocation_failed();
    }
    // cbor_decref wants the address of a pointer, so it gets the lambda's own copy. It gives back
    // only the handle's reference: an item that a map or array still holds lives on.
    return cbor_item_ptr(item, [](cbor_item_t* p) { cbor_decref(&p); });
}

cbor_item_ptr text(const std::string& value)
{
    return mk_cbor_item_ptr(cbor_build_stringn(value.data(), value.size()));
}

cbor_item_ptr bytes(const std::uint8_t* data, std::size_t size)
{
    // libcbor copies the bytes; an empty string still needs a valid source.
    static const std::uint8_t nothing = 0;
    return mk_cbor_item_ptr(cbor_build_bytestring(size == 0 ? &nothing : data, size));
}

cbor_item_ptr uint64(std::uint64_t value)
{
    return mk_cbor_item_ptr(cbor_build_uint64(value));
}

cbor_item_ptr uint32(std::uint32_t value)
{
    return mk_cbor_item_ptr(cbor_build_uint32(value));
}

cbor_item_ptr boolean(bool value)
{
    return mk_cbor_item_ptr(cbor_build_bool(value));
}

cbor_item_ptr definite_map(std::size_t pairs)
{
    return mk_cbor_item_ptr(cbor_new_definite_map(pairs));
}

cbor_item_ptr indefinite_map()
{
    return mk_cbor_item_ptr(cbor_new_indefinite_map());
}

cbor_item_ptr definite_array(std::size_t items)
{
    return mk_cbor_item_ptr(cbor_new_definite_array(items));
}

void add(const cbor_item_ptr& map, const std::string& key, const cbor_item_ptr& value)
{
    const auto key_item = text(key);
    // A definite map made for 2 pairs also refuses a third, which ends in the same exception; an
    // indefinite map grows instead.
    if (!cbor_map_add(map.get(), cbor_pair{key_item.get(), value.get()})) {
        allocation_failed();
    }
}

void push(const cbor_item_ptr& array, const cbor_item_ptr& item)
{
    if (!cbor_array_push(array.get(), item.get())) {
        allocation_failed();
    }
}

} // namespace zyk::serialization::cbor_helpers
