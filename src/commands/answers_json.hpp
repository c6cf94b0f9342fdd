#pragma once
// The answers of the card and settings commands as key-table records: the router writes them from
// these tables and the records tool writes the windows' typedefs of them, so a key renamed on one
// side fails `ui_contract` or the windows' type check.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "server/widgets.hpp"
#include "status/status.hpp"
#include "store/item/json_tables.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::commands {

// A saved card or settings record, with the shortcuts the desktop refused ("hotkeyProblems").
template <class Saved>
struct SavedAnswer {
  Saved saved;
  status::HotkeyProblems hotkey_problems;
};

struct DeletedItemsAnswer {
  std::optional<std::string> batch;  // none when nothing was removed
  std::vector<Item> items;
  std::uint64_t undo_ms;
};

struct ItemsAnswer {
  std::vector<Item> items;
};

struct BroughtBackCardsAnswer {
  std::vector<Item> items;
  std::uint64_t beside;  // how many of them took an id of their own
};

}  // namespace qb::commands

namespace qb::json {
template <>
struct Record<commands::SavedAnswer<Item>> {
  using T = commands::SavedAnswer<Item>;
  static constexpr std::string_view name = "SavedItemAnswer";
  static constexpr auto fields = std::tuple{field("saved", &T::saved), field("hotkeyProblems", &T::hotkey_problems)};
};
template <>
struct Record<commands::SavedAnswer<Settings>> {
  using T = commands::SavedAnswer<Settings>;
  static constexpr std::string_view name = "SavedSettingsAnswer";
  static constexpr auto fields = std::tuple{field("saved", &T::saved), field("hotkeyProblems", &T::hotkey_problems)};
};
template <>
struct Record<server::WidgetUrls> {
  using T = server::WidgetUrls;
  static constexpr std::string_view name = "WidgetUrls";
  static constexpr auto fields =
      std::tuple{field("goal", &T::goal), field("top", &T::top), field("recent", &T::recent)};
};
template <>
struct Record<commands::DeletedItemsAnswer> {
  using T = commands::DeletedItemsAnswer;
  static constexpr std::string_view name = "DeletedItemsAnswer";
  static constexpr auto fields =
      std::tuple{field("batch", &T::batch), field("items", &T::items), field("undoMs", &T::undo_ms)};
};
template <>
struct Record<commands::ItemsAnswer> {
  using T = commands::ItemsAnswer;
  static constexpr std::string_view name = "ItemsAnswer";
  static constexpr auto fields = std::tuple{field("items", &T::items)};
};
template <>
struct Record<commands::BroughtBackCardsAnswer> {
  using T = commands::BroughtBackCardsAnswer;
  static constexpr std::string_view name = "BroughtBackCardsAnswer";
  static constexpr auto fields = std::tuple{field("items", &T::items), field("beside", &T::beside)};
};
}  // namespace qb::json
