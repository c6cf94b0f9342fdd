#include "server/json_out.hpp"

#include "json/write.hpp"

namespace qb::server::json {

// The json engine's escaping, so server messages and stored records quote text alike.
void append_string(std::string& out, std::string_view s) { qb::json::append_string(out, s); }

// The json engine's number texts, so server answers and stored records write numbers alike.
void append_float(std::string& out, float v) { qb::json::append_f32(out, v); }
void append_uint(std::string& out, std::uint64_t v) { qb::json::append_u64(out, v); }

Object& Object::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_string(out_, k);
  out_.push_back(':');
  return *this;
}

Object& Object::opt_str(const std::optional<std::string>& v) { return v ? str(*v) : null(); }
Object& Object::opt_number(const std::optional<float>& v) { return v ? number(*v) : null(); }

std::string error_body(std::string_view message) {
  std::string out;
  Object o(out);
  o.key("error").str(message);
  o.close();
  return out;
}

}  // namespace qb::server::json
