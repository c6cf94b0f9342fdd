#pragma once
// The tip menu as the front end edits it: entries, partial changes, the four operations and the
// menu-wide settings; their validation before anything is sent, and their JSON body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "live/api_error.hpp"
#include "store/item/records.hpp"

namespace qb::live {

struct MenuItem {
  std::string id;
  std::optional<std::string> kind;
  std::string name;
  std::optional<std::string> emoji;
  std::optional<std::string> thumb;
  std::int64_t price = 0;  // minor units
  std::optional<bool> enabled;
  std::optional<std::string> style;
  std::optional<bool> tts;
  std::optional<Look> look;
  bool operator==(const MenuItem&) const = default;
};

// A member a patch may leave as it is, remove (JSON null) or set.
template <class X>
struct Change {
  enum class Kind : std::uint8_t { unchanged, removed, set };
  Kind kind = Kind::unchanged;
  X value{};
  static Change removed() { return {Kind::removed, X{}}; }
  static Change to(X v) { return {Kind::set, std::move(v)}; }
  bool operator==(const Change&) const = default;
};

struct MenuPatch {
  std::optional<std::string> name;
  std::optional<std::int64_t> price;
  std::optional<bool> enabled;
  std::optional<bool> tts;
  std::optional<std::string> style;  // a patch cannot remove a style
  Change<std::string> emoji;
  Change<std::string> thumb;
  Change<Look> look;
  bool operator==(const MenuPatch&) const = default;
};

namespace menu_op {
struct Upsert {
  MenuItem item;
  bool operator==(const Upsert&) const = default;
};
struct Patch {
  std::string id;
  MenuPatch set;
  bool operator==(const Patch&) const = default;
};
struct Remove {
  std::string id;
  bool operator==(const Remove&) const = default;
};
struct Order {
  std::vector<std::string> ids;
  bool operator==(const Order&) const = default;
};
}  // namespace menu_op

using MenuOp = std::variant<menu_op::Upsert, menu_op::Patch, menu_op::Remove, menu_op::Order>;

struct MenuSettings {
  std::optional<std::int64_t> tts_price;
  std::optional<std::string> text_effects;  // "on" or "off" as the front end writes it
  bool operator==(const MenuSettings&) const = default;
};

inline constexpr std::size_t kMenuOpsLimit = 200;
inline constexpr std::size_t kMenuNameLimit = 40;          // Unicode scalar values
inline constexpr std::size_t kMenuThumbLimit = 12 * 1024;  // bytes

json::Expected<MenuOp> read_menu_op(const json::Value& value);
json::Expected<std::vector<MenuOp>> read_menu_ops(const json::Value& value);
json::Expected<MenuSettings> read_menu_settings(const json::Value& value);

// The first failing operation's error, in list order; nothing when the list passes.
std::optional<ApiError> validate_menu_ops(const std::vector<MenuOp>& ops);
std::optional<ApiError> validate_menu_name(std::string_view subject, std::string_view name);
std::optional<ApiError> validate_text_style(std::string_view subject, const std::optional<std::string>& style);
std::optional<ApiError> validate_menu_thumbnail(std::string_view subject, std::string_view thumb);

// Value trees: their members come out in ascending byte order of their names.
json::Value serialize_menu_op(const MenuOp& op);
json::Value serialize_menu_item(const MenuItem& item);
json::Value serialize_menu_patch(const MenuPatch& patch);
json::Value serialize_menu_settings(const MenuSettings& settings);
json::Value menu_ops_to_value(const std::vector<MenuOp>& ops);

}  // namespace qb::live
