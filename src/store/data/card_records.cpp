// Each card of library.json on its own: a record that does not read costs only that card, and a
// member this build cannot read (a word a newer version wrote) costs only that field, whose text
// is kept and written back while the field is left as it was read.

#include <algorithm>
#include <optional>

#include "json/parse.hpp"
#include "json/text_reader.hpp"
#include "json/write.hpp"
#include "store/data/internal.hpp"
#include "store/item/defaults.hpp"
#include "store/item/entry_ids.hpp"
#include "store/item/item_json.hpp"
#include "store/item/migrate.hpp"

namespace qb::store {

namespace {

// A card's record read strictly, else member by member: each member that does not read beside the
// ones kept before it is held back as written, the field at its default. A record whose id does
// not read is no card.
std::optional<Item> read_card_record(std::string_view record) {
  auto strict = cards_of_library_text("[" + std::string(record) + "]");
  if (strict && strict->size() == 1) return std::move(strict->front());
  auto value = json::parse(record);
  if (!value || !value->is_object()) return std::nullopt;
  json::Value list{json::Array{std::move(*value)}};
  migrate_mod_only(list);
  json::Object all = std::move(list.as_array().front().as_object());
  json::Object kept, held;
  for (auto& [key, member] : all) {
    kept.insert_or_assign(key, member);
    if (read_item_arg(json::Value(kept))) continue;
    kept.erase(key);
    if (key == "id") return std::nullopt;
    held.insert_or_assign(key, std::move(member));
  }
  auto card = read_item_owned(json::Value(std::move(kept)));
  if (!card || card->id.empty()) return std::nullopt;
  for (auto& [key, member] : held) card->unknown.insert_or_assign(key, std::move(member));
  give_entry_ids(*card);
  return std::move(*card);
}

bool starts_record(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "  {"; }
// A closing line, whatever a damage did to the separator after it; or a card on one line.
bool ends_record(std::string_view line) {
  if (line.size() >= 3 && line.substr(0, 3) == "  }") return true;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == ',')) line.remove_suffix(1);
  return line.ends_with('}') && starts_record(line);
}

// A file not written by this app's writer (one line, or another indent): its records in order, up
// to the first that does not read.
KeptCards cards_in_sequence(std::string_view text) {
  KeptCards out;
  json::TextReader reader(text);
  if (reader.peek() != '[' || !reader.enter()) return out;
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more || !*more) break;
    reader.peek();
    const std::size_t start = reader.offset();
    if (!reader.skip_value()) {
      ++out.unreadable;
      break;
    }
    auto card = read_card_record(text.substr(start, reader.offset() - start));
    if (!card) {
      ++out.unreadable;
      break;
    }
    out.cards.push_back(std::move(*card));
  }
  return out;
}

}  // namespace

// The writer puts each card on lines of its own: "  {" opens one and "  }" closes it, and every
// line inside is indented deeper. Reading goes from each opening line to the next closing one, so
// a damaged byte spoils the record it falls in (and an opening or closing line it falls on joins
// that record to its neighbour, or leaves its closing line alone and counted), never the cards after it.
KeptCards whole_cards_of(std::string_view text) {
  KeptCards out;
  std::optional<std::size_t> open;
  bool any_start = false;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t next = text.find('\n', line);
    next = next == std::string_view::npos ? text.size() : next + 1;
    std::string_view l = text.substr(line, next - line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (starts_record(l)) {
      any_start = true;
      if (open) ++out.unreadable;
      open = line;
    }
    if (!open && ends_record(l)) {
      // A closing line with no record open: the damage fell on that record's opening line.
      ++out.unreadable;
    } else if (open && ends_record(l)) {
      // Up to the closing brace: what follows it is the separator.
      const std::size_t end = l.substr(0, 3) == "  }" ? line + 3 : line + l.rfind('}') + 1;
      std::string_view record = text.substr(*open, end - *open);
      if (auto card = read_card_record(record)) out.cards.push_back(std::move(*card));
      else ++out.unreadable;
      open.reset();
    }
    line = next;
  }
  if (open) ++out.unreadable;
  if (!any_start) return cards_in_sequence(text);
  return out;
}

std::optional<std::vector<Item>> every_card_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  KeptCards kept = whole_cards_of(text);
  if (kept.unreadable != 0 || kept.cards.size() != value->as_array().size()) return std::nullopt;
  return std::move(kept.cards);
}

namespace {

bool names_field(std::string_view key) { return match_item_field(key) != match_item_field(""); }

bool holds_field(const Item& item) {
  return std::any_of(item.unknown.begin(), item.unknown.end(), [](const auto& m) { return names_field(m.first); });
}

// Whether the card's field `key` is as the reader left it when it held the member back.
bool at_default(const json::Value& card, const json::Value& defaults, const std::string& key) {
  const json::Value* now = card.find(key);
  const json::Value* was = defaults.find(key);
  return now == was || (now && was && *now == *was);
}

}  // namespace

void drop_settled_members(Item& item) {
  if (!holds_field(item)) return;
  const json::Value card = item_to_value(item), defaults = item_to_value(default_item());
  std::erase_if(item.unknown,
                [&](const auto& m) { return names_field(m.first) && !at_default(card, defaults, m.first); });
}

void write_card_for_file(const Item& item, json::TextWriter& w) {
  if (!holds_field(item)) return write_item_json_pretty(item, w);
  // A held member stands in for its field while the field is as it was read: at its default.
  json::Value card = item_to_value(item);
  const json::Value defaults = item_to_value(default_item());
  for (const auto& [key, member] : item.unknown)
    if (names_field(key) && at_default(card, defaults, key)) card[key] = member;
  w.value(card);
}

Result<std::string> library_file_text(const std::vector<Item>& items) {
  if (items.empty()) return std::string("[]");
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\n  " : "\n  ";
    auto w = json::TextWriter::pretty(out, "  ", 1);
    write_card_for_file(items[i], w);
  }
  out += "\n]";
  return out;
}

}  // namespace qb::store
