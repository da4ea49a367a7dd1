#pragma once

// Owning handles of libcbor items and the few builders the recordings use.
// An item added to a map or an array is shared with it (libcbor counts the
// references), so the handle can go as soon as the item is added.

#include <cbor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zyk::serialization::cbor_helpers {

using cbor_item_ptr = std::shared_ptr<cbor_item_t>;

// Takes over one reference of the item; a null item (libcbor's allocation
// failure) raises "Unable to allocate memory for cbor item".
[[nodiscard]] cbor_item_ptr mk_cbor_item_ptr(cbor_item_t* item);

[[nodiscard]] cbor_item_ptr text(const std::string& value);
[[nodiscard]] cbor_item_ptr bytes(const std::uint8_t* data, std::size_t size);
// Always in the 8-byte and the 4-byte form.
[[nodiscard]] cbor_item_ptr uint64(std::uint64_t value);
[[nodiscard]] cbor_item_ptr uint32(std::uint32_t value);
[[nodiscard]] cbor_item_ptr boolean(bool value);
[[nodiscard]] cbor_item_ptr definite_map(std::size_t pairs);
[[nodiscard]] cbor_item_ptr indefinite_map();
[[nodiscard]] cbor_item_ptr definite_array(std::size_t items);

void add(const cbor_item_ptr& map, const std::string& key, const cbor_item_ptr& value);
void push(const cbor_item_ptr& array, const cbor_item_ptr& item);

} // namespace zyk::serialization::cbor_helpers
