// records KIND ROUTE: reads one record from standard input, prints its compact written form
// (exit 0) or "error: <message>" (exit 1). records --schema: prints the shapes the windows read.
// records --jsdoc READER [FILE]: prints the typedefs of what READER reads, or writes them to FILE
// when they differ from what it holds (a file left as it is keeps its time, so nothing rebuilds).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "registry.hpp"

namespace qb::records {
namespace {
std::map<std::string, KindFn, std::less<>>& kinds() {
  static std::map<std::string, KindFn, std::less<>> k;
  return k;
}
}  // namespace

void add_kind(std::string name, KindFn fn) { kinds().insert_or_assign(std::move(name), std::move(fn)); }

const KindFn* find_kind(std::string_view name) {
  auto it = kinds().find(name);
  return it == kinds().end() ? nullptr : &it->second;
}

std::string kind_names() {
  std::string out;
  for (const auto& [name, fn] : kinds()) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace qb::records

int main(int argc, char** argv) {
  using namespace qb::records;
  if (argc == 2 && std::string_view(argv[1]) == "--schema") {
    std::cout << schema_text() << "\n";
    return 0;
  }
  if (argc >= 3 && argc <= 4 && std::string_view(argv[1]) == "--jsdoc") {
    std::string text = jsdoc_text(schema_value(), argv[2]);
    if (text.empty()) {
      std::cerr << "records: no reader " << argv[2] << "\n";
      return 2;
    }
    if (argc == 3) {
      std::cout << text;
      return 0;
    }
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream held;
    held << in.rdbuf();
    if (in && held.str() == text) return 0;
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file << text;
    return file.flush() ? 0 : 1;
  }
  if (argc != 3) {
    std::cerr << "usage: records KIND value|text < input\nkinds: " << kind_names() << "\n";
    return 2;
  }
  const KindFn* kind = find_kind(argv[1]);
  std::string_view route_word = argv[2];
  if (kind == nullptr || (route_word != "value" && route_word != "text")) {
    std::cerr << "records: unknown kind or route; kinds: " << kind_names() << "\n";
    return 2;
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto out = (*kind)(input, route_word == "text" ? Route::text : Route::value);
  if (!out) {
    std::cout << "error: " << out.error().text() << "\n";
    return 1;
  }
  std::cout << *out << "\n";
  return 0;
}
