// `records --jsdoc READER [FILE]`: the JSDoc typedefs of the records a reader of the back end's
// records reads (the windows, the overlay page), written from the shapes of --schema, so the key
// tables are the only written form of the wire records, and the word lists of the closed sets the
// screens offer. The front end's own files re-export them.
#include <map>
#include <set>
#include <string>
#include <utility>

#include "registry.hpp"

namespace qb::records {

namespace {

constexpr std::size_t kLineWidth = 120;  // ui/.prettierrc.json's printWidth

// "Trigger::ChatCommand" is "ChatCommandTrigger", as a reader would name it.
std::string js_name(std::string_view name) {
  auto at = name.find("::");
  if (at == std::string_view::npos) return std::string(name);
  return std::string(name.substr(at + 2)) + std::string(name.substr(0, at));
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

struct Writer {
  const json::Value& schema;
  std::set<std::string> records, unions;
  std::map<std::string, std::pair<std::string, std::string>> tags;  // alternative -> union's key, word

  const json::Value& records_of() const { return *schema.find("records"); }
  const json::Value& unions_of() const { return *schema.find("unions"); }

  void reach(const json::Value& type) {
    if (const auto* r = type.find("record")) reach_record(r->as_string());
    else if (const auto* u = type.find("union")) reach_union(u->as_string());
    else if (const auto* of = type.find("of")) reach(*of);
  }
  void reach_record(const std::string& name) {
    if (!records.insert(name).second) return;
    for (const auto& field : records_of().find(name)->as_array()) reach(*field.find("type"));
  }
  void reach_union(const std::string& name) {
    if (!unions.insert(name).second) return;
    const json::Value& u = *unions_of().find(name);
    for (const auto& [word, alternative] : u.find("alternatives")->as_object()) {
      tags[alternative.as_string()] = {u.find("tag")->as_string(), word};
      reach_record(alternative.as_string());
    }
  }

  static std::string type_text(const json::Value& type) {
    std::string text;
    bool alone = true;  // one name, no "|" inside: needs no brackets before "| null"
    if (const auto* r = type.find("record")) {
      text = js_name(r->as_string());
    } else if (const auto* u = type.find("union")) {
      text = js_name(u->as_string());
    } else {
      const std::string& kind = type.find("kind")->as_string();
      if (kind == "enum") {
        for (const auto& w : type.find("words")->as_array())
          text += (text.empty() ? "" : " | ") + quoted(w.as_string());
        alone = type.find("words")->as_array().size() < 2;
      } else if (kind == "array") {
        text = "Array<" + type_text(*type.find("of")) + ">";
      } else if (kind == "map") {
        text = "Record<string, " + type_text(*type.find("of")) + ">";
      } else if (kind == "string" || kind == "number" || kind == "boolean") {
        text = kind;
      } else {
        text = "unknown";  // written by a codec of its own: the reader looks at it itself
      }
    }
    // A number that is not finite is written as null, which these types leave unsaid: the values
    // come from records the store and the engine keep finite, and a reader checks what it reads.
    const auto* nullable = type.find("nullable");
    if (nullable && nullable->as_bool()) text = (alone ? text : "(" + text + ")") + " | null";
    return text;
  }

  void write_record(std::string& out, const std::string& name) const {
    const auto& fields = records_of().find(name)->as_array();
    auto tag = tags.find(name);
    out += "/**\n";
    if (fields.empty() && tag == tags.end()) {
      out += " * @typedef {Record<string, never>} " + js_name(name) + "\n */\n";
      return;
    }
    out += " * @typedef {object} " + js_name(name) + "\n";
    if (tag != tags.end()) out += " * @property {" + quoted(tag->second.second) + "} " + tag->second.first + "\n";
    for (const auto& f : fields) {
      const std::string& key = f.find("key")->as_string();
      bool absent = f.find("absent")->as_bool();
      out += " * @property {" + type_text(*f.find("type")) + "} " + (absent ? "[" + key + "]" : key) + "\n";
    }
    out += " */\n";
  }

  // A word list as a constant: a union's tag words typed as its tag, or words with a typedef.
  std::string write_list(const std::string& name, const json::Value& list) const {
    std::string out, element, words;
    const json::Value* word_list = list.find("words");
    if (const auto* u = list.find("union")) {
      const json::Value& shape = *unions_of().find(u->as_string());
      word_list = shape.find("words");
      element = js_name(u->as_string()) + "[" + quoted(shape.find("tag")->as_string()) + "]";
    }
    for (const auto& word : word_list->as_array()) words += (words.empty() ? "" : ", ") + quoted(word.as_string());
    if (const auto* t = list.find("typedef")) {
      element = t->as_string();
      std::string either;
      for (const auto& word : word_list->as_array()) either += (either.empty() ? "" : " | ") + quoted(word.as_string());
      out += "/** @typedef {" + either + "} " + element + " */\n";
    }
    std::string line = "export const " + name + " = [" + words + "];";
    // As the formatter writes it: a list too long for one line puts each word on a line of its own.
    if (line.size() > kLineWidth) {
      line = "export const " + name + " = [\n";
      for (const auto& word : word_list->as_array()) line += "  " + quoted(word.as_string()) + ",\n";
      line += "];";
    }
    out += "/** @type {Array<" + element + ">} */\n" + line + "\n";
    return out;
  }

  void write_union(std::string& out, const std::string& name) const {
    std::string alternatives;
    for (const auto& [word, alternative] : unions_of().find(name)->find("alternatives")->as_object())
      alternatives += (alternatives.empty() ? "" : " | ") + js_name(alternative.as_string());
    out += "/** @typedef {" + alternatives + "} " + js_name(name) + " */\n";
  }
};

}  // namespace

std::string jsdoc_text(const json::Value& schema, std::string_view reader) {
  Writer w{schema, {}, {}, {}};
  const json::Value* roots = schema.find("readers")->find(reader);
  if (!roots) return {};
  std::set<std::string> aliases;  // a root read under another name than its record's
  for (const auto& root : roots->as_array()) {
    const json::Value& shape = *schema.find("roots")->find(root.as_string());
    w.reach(shape);
    if (Writer::type_text(shape) != root.as_string()) aliases.insert(root.as_string());
  }
  std::string out =
      "// @ts-check\n"
      "// Written by the records tool (tools/records) from the back end's key tables: the records " +
      std::string(reader == "overlay" ? "the overlay page reads" : "the windows read") +
      ",\n// exactly as the back end writes them. Not edited by hand: the build writes it again, and\n"
      "// ui_contract fails while it differs from what the tool writes.\n";
  for (const auto& name : w.records) {
    out += "\n";
    w.write_record(out, name);
  }
  for (const auto& name : w.unions) {
    out += "\n";
    w.write_union(out, name);
  }
  for (const auto& alias : aliases) {
    if (w.records.count(alias) > 0 || w.unions.count(alias) > 0) continue;
    out += "\n/** @typedef {" + Writer::type_text(*schema.find("roots")->find(alias)) + "} " + alias + " */\n";
  }
  bool exports = false;
  // The bounds the back end holds numbers to, by record and key, for the fields and sliders: an
  // object literal, so a misspelt record or key fails the type check.
  std::string ranges;
  for (const auto& name : w.records) {
    std::string keys;
    for (const auto& f : w.records_of().find(name)->as_array()) {
      const json::Value* lo = f.find("min");
      if (!lo) continue;
      keys += "    " + f.find("key")->as_string() + ": { min: " + json::to_compact(*lo) +
              ", max: " + json::to_compact(*f.find("max")) + " },\n";
    }
    if (!keys.empty()) ranges += "  " + js_name(name) + ": {\n" + keys + "  },\n";
  }
  if (!ranges.empty()) {
    out += "\n// The bounds the back end holds each number to, by record and key.\nexport const Ranges = {\n" + ranges +
           "};\n";
    exports = true;
  }
  for (const auto& [name, list] : schema.find("lists")->as_object()) {
    bool read = false;
    for (const auto& r : list.find("readers")->as_array()) read = read || r.as_string() == reader;
    if (!read) continue;
    out += "\n" + w.write_list(name, list);
    exports = true;
  }
  if (!exports) out += "\nexport {};\n";  // a module still, with nothing but types
  return out;
}

}  // namespace qb::records
