#pragma once
// Putting a chosen media file on a saved card: as its sound (audio) or as its visual's source
// (picture or video). The file the card no longer needs is deleted when nothing else uses it.

#include <filesystem>
#include <string_view>

#include "error/error.hpp"
#include "store/item/records.hpp"

namespace qb::store {
class Store;
}

namespace qb::import {

Result<Item> attach_file_to_item(store::Store& store, std::string_view id, const std::filesystem::path& path);

}  // namespace qb::import
