/*
 * Reads menu changes from JSON, checks them against the menu's limits and turns them back into
 * JSON. A change is a MenuOp whose "op" key selects one of four kinds, and the same tables serve
 * reading and writing. Reading proves the shape alone: a name that is too long still comes through
 * read_menu_ops and is caught by validate_menu_ops, so both steps are needed before a batch is
 * used. The tables stand ahead of the functions because a specialisation must be declared before
 * the first use that needs it.
 */
#include "live/menu.hpp"

#include <fmt/format.h>

#include <array>

#include "json/record.hpp"
#include "live/menu_json.hpp"
#include "store/item/defaults.hpp"
#include "text/text.hpp"

namespace qb::json {

// Lets a patch tell removing a value from leaving it alone. JSON null reads as a removal and
// anything else as a new value; an absent key does not reach this codec.
template <class X>
struct Codec<live::Change<X>> {
  template <class In>
  static Expected<live::Change<X>> read(In in) {
    // Two answers in one: the outer one says whether the input could be read, the inner one
    // whether a null was found.
    auto null = in.take_null();
    if (!null) return unexpected(std::move(null.error()));
    if (*null) return live::Change<X>::removed();
    auto v = detail::read<X>(std::move(in));
    if (!v) return unexpected(std::move(v.error()));
    return live::Change<X>::to(std::move(*v));
  }
  // Every kind but set is written as null, which reads back as a removal. An untouched field must
  // therefore be dropped before it gets here, which omit_default in the MenuPatch table does.
  static void write(TextWriter& w, const live::Change<X>& c) {
    if (c.kind == live::Change<X>::Kind::set) json::write(w, c.value);
    else w.null();
  }
  static Value to_value(const live::Change<X>& c) {
    return c.kind == live::Change<X>::Kind::set ? json::to_value(c.value) : Value();
  }
};

// {"thumb":null} removes the picture, while {} changes nothing. The first five fields are plain
// optionals and have no removal; emoji, thumb and look are Changes and do.
template <>
struct Record<live::MenuPatch> {
  using T = live::MenuPatch;
  static constexpr std::string_view name = "MenuPatch";
  // A misspelt key is an error, where it would otherwise look like a patch that changes less than
  // was asked.
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("name", &T::name).optional().omit_empty(),
                                            field("price", &T::price).optional().omit_empty(),
                                            field("enabled", &T::enabled).optional().omit_empty(),
                                            field("tts", &T::tts).optional().omit_empty(),
                                            field("style", &T::style).optional().omit_empty(),
                                            field("emoji", &T::emoji).omit_default(),
                                            field("thumb", &T::thumb).omit_default(),
                                            field("look", &T::look).omit_default()};
};

template <>
struct Record<live::menu_op::Upsert> {
  using T = live::menu_op::Upsert;
  static constexpr std::string_view name = "MenuOp::Upsert";
  static constexpr std::string_view word = "upsert";
  static constexpr auto fields = std::tuple{field("item", &T::item).required()};
};
// The id stands beside "set", not in it, and an "id" inside "set" is refused as an unknown key, so
// a patch cannot rename an item's id.
template <>
struct Record<live::menu_op::Patch> {
  using T = live::menu_op::Patch;
  static constexpr std::string_view name = "MenuOp::Patch";
  static constexpr std::string_view word = "patch";
  static constexpr auto fields = std::tuple{field("id", &T::id).required(), field("set", &T::set).required()};
};
template <>
struct Record<live::menu_op::Remove> {
  using T = live::menu_op::Remove;
  static constexpr std::string_view name = "MenuOp::Remove";
  static constexpr std::string_view word = "remove";
  static constexpr auto fields = std::tuple{field("id", &T::id).required()};
};
template <>
struct Record<live::menu_op::Order> {
  using T = live::menu_op::Order;
  static constexpr std::string_view name = "MenuOp::Order";
  static constexpr std::string_view word = "order";
  static constexpr auto fields = std::tuple{field("ids", &T::ids).required()};
};
// The tag here is "op", not the "t" of the live messages: {"op":"remove","id":"a"} reads as a
// Remove of "a".
template <>
struct Union<live::MenuOp> {
  static constexpr std::string_view name = "MenuOp";
  static constexpr std::string_view tag = "op";
};

template <>
struct Record<live::MenuSettings> {
  using T = live::MenuSettings;
  static constexpr std::string_view name = "MenuSettings";
  static constexpr auto fields = std::tuple{field("ttsPrice", &T::tts_price).optional().omit_empty(),
                                            field("textEffects", &T::text_effects).optional().omit_empty()};
};

}  // namespace qb::json

namespace qb::live {

namespace {

constexpr std::string_view kImageDataPrefix = "data:image/";

ApiError api_error(std::string_view code, std::string message) { return {std::string(code), std::move(message)}; }

}  // namespace

json::Expected<MenuOp> read_menu_op(const json::Value& value) { return json::read_value<MenuOp>(value); }
json::Expected<std::vector<MenuOp>> read_menu_ops(const json::Value& value) {
  return json::read_value<std::vector<MenuOp>>(value);
}
json::Expected<MenuSettings> read_menu_settings(const json::Value& value) {
  return json::read_value<MenuSettings>(value);
}

// The length is counted in code points, not bytes, so an accented letter stored as one code point
// counts once. A name of exactly the limit passes. The subject is just the label for the error
// text.
std::optional<ApiError> validate_menu_name(std::string_view subject, std::string_view name) {
  if (text::code_points(name) <= kMenuNameLimit) return std::nullopt;
  return api_error("name_too_long", fmt::format("\"{}\": names are at most {} characters", subject, kMenuNameLimit));
}

// No style is an error just like an unknown one, so a caller for whom the style may be missing has
// to test that first, as the Patch check does.
std::optional<ApiError> validate_text_style(std::string_view subject, const std::optional<std::string>& style) {
  if (style)
    for (auto s : kTextEffectStyleWords)
      if (*style == s) return std::nullopt;
  return api_error("bad_style", fmt::format("\"{}\": unknown text effect style", subject));
}

std::optional<ApiError> validate_menu_thumbnail(std::string_view subject, std::string_view thumb) {
  if (!thumb.starts_with(kImageDataPrefix))
    return api_error("bad_thumb", fmt::format("\"{}\": thumbnail is not an image data URI", subject));
  // The size is that of the whole URI text, prefix included, not of the decoded image.
  if (thumb.size() > kMenuThumbLimit) {
    // Rounds up: 12,289 bytes give 12 + 1 = 13 KB, where plain division would report 12, the very
    // limit the message names. That limit is written out in the text and does not follow
    // kMenuThumbLimit.
    std::size_t kb = thumb.size() / 1024 + (thumb.size() % 1024 ? 1 : 0);
    return api_error("thumb_too_large", fmt::format("\"{}\": thumbnail is {} KB, the limit is 12 KB", subject, kb));
  }
  return std::nullopt;
}

namespace {

std::optional<ApiError> validate_op(const menu_op::Upsert& op) {
  const MenuItem& item = op.item;
  if (auto e = validate_menu_name(item.name, item.name)) return e;
  // A text entry has no picture of its own, so only its style counts.
  if (item.kind && *item.kind == "text") return validate_text_style(item.name, item.style);
  // An item without a kind comes here as well. Its style is not looked at, and having no thumbnail
  // is fine.
  if (item.thumb) return validate_menu_thumbnail(item.name, *item.thumb);
  return std::nullopt;
}

std::optional<ApiError> validate_op(const menu_op::Patch& op) {
  const MenuPatch& p = op.set;
  // A patch does not know the item's present name, so errors show the new name if there is one and
  // otherwise the id.
  const std::string& subject = p.name ? *p.name : op.id;
  if (p.name)
    if (auto e = validate_menu_name(subject, *p.name)) return e;
  if (p.style)
    if (auto e = validate_text_style(subject, p.style)) return e;
  // A removal has no value to check, so just a newly set thumbnail is validated.
  if (p.thumb.kind == Change<std::string>::Kind::set) return validate_menu_thumbnail(subject, p.thumb.value);
  return std::nullopt;
}

// Nothing to check, but the visit in validate_menu_ops needs an overload for each kind of MenuOp;
// a new kind without one does not compile.
std::optional<ApiError> validate_op(const menu_op::Remove&) { return std::nullopt; }
std::optional<ApiError> validate_op(const menu_op::Order&) { return std::nullopt; }

}  // namespace

// The count is tested before any single change, and the first error ends the check, so later
// faults in the batch go unreported.
std::optional<ApiError> validate_menu_ops(const std::vector<MenuOp>& ops) {
  if (ops.size() > kMenuOpsLimit)
    return api_error("too_many_ops",
                     fmt::format("At most {} menu changes at once ({} given)", kMenuOpsLimit, ops.size()));
  for (const auto& op : ops)
    if (auto e = std::visit([](const auto& o) { return validate_op(o); }, op)) return e;
  return std::nullopt;
}

// Going through the union adds the "op" key; the item and patch functions below write the bare
// object without it.
json::Value serialize_menu_op(const MenuOp& op) { return json::to_value(op); }
json::Value serialize_menu_item(const MenuItem& item) { return json::to_value(item); }
json::Value serialize_menu_patch(const MenuPatch& patch) { return json::to_value(patch); }
json::Value serialize_menu_settings(const MenuSettings& settings) { return json::to_value(settings); }
json::Value menu_ops_to_value(const std::vector<MenuOp>& ops) { return json::to_value(ops); }

}  // namespace qb::live
