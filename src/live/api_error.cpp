/*
 * Gives an ApiError two JSON forms: a value tree built by hand and compact text written through
 * the Record description. A field added to one has to be added to the other.
 */
#include "live/api_error.hpp"

#include "json/record.hpp"

namespace qb::json {
template <>
struct Record<live::ApiError> {
  using T = live::ApiError;
  static constexpr std::string_view name = "ApiError";
  static constexpr auto fields = std::tuple{field("code", &T::code), field("message", &T::message),
                                            field("floor", &T::floor).optional().omit_empty()};
};
}  // namespace qb::json

namespace qb::live {

json::Value api_error_value(const ApiError& e) {
  json::Value v = json::Value::object();
  v["code"] = e.code;
  v["message"] = e.message;
  // An unset floor leaves the key out, as omit_empty does above.
  if (e.floor) v["floor"] = *e.floor;
  return v;
}

std::string write_api_error(const ApiError& e) { return json::write_compact(e); }

}  // namespace qb::live
