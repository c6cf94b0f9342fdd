#include "feedback/redact.hpp"

#include <gtest/gtest.h>

namespace qb::feedback {
namespace {

TEST(Redaction, Table) {
  const std::string home = R"(C:\Users\anna\)";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // White space is kept byte for byte.
      {"a  b\tc ", "a  b\tc "},
      // Home folder in its four forms; quoted paths run to the closing quote.
      {R"(open C:\Users\anna\Music\a.mp3 now)", "open ~/[path] now"},
      {"open C:/Users/anna/Music/a.mp3 now", "open ~/[path] now"},
      {R"({"p":"C:\\Users\\anna\\My Music\\a.mp3","n":1})", R"({"p":"~/[path]","n":1})"},
      {R"(at "C:\Users\anna\My Music\x" end)", R"(at "~/[path]" end)"},
      // Authorization values, any letter case, a JSON value keeps its closing quote and comma.
      {"authorization: Device abc:def more", "authorization: [redacted]"},
      {R"({"Authorization":"Bearer abcdefgh","x":1})", R"({"Authorization":"[redacted]","x":1})"},
      {"authorization header missing", "authorization header missing"},
      // Secret keys.
      {"password=hunter2 ok", "password=[redacted] ok"},
      {"token: abc def", "token: [redacted] def"},
      {"password = hunter2 ok", "password = [redacted] ok"},
      {"password =hunter2 ok", "password =[redacted] ok"},
      {"hotkey=Ctrl+K api_key=xyz", "hotkey=Ctrl+K api_key=[redacted]"},
      {"accessToken=abc", "accessToken=[redacted]"},
      {"12:00,key=value", "12:00,key=value"},
      {"password=\"\"", "password=\"\""},
      // Scheme words.
      {"Bearer abcdefgh1", "Bearer [redacted]"},
      {"BEARER short", "BEARER short"},
      {"device abcdefghij", "device abcdefghij"},
      {"Device id:secret", "Device [redacted]"},
      // E-mail, query strings, tokens.
      {"mail anna.b+x@example.com.", "mail [email]."},
      {"user@localhost", "user@localhost"},
      {"\u201Canna@example.com\u201D", "\u201C[email]\u201D"},
      {"GET https://h.example/p?code=1&x=2) done", "GET https://h.example/p?[redacted]) done"},
      {"what?no", "what?no"},
      {"id a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2", "id [token]"},
      {"abcdefghijabcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghijabcdefghij"},
      {"a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d", "a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_text(c.in, home), c.out) << c.in;
  // A bare drive switches the home stage off.
  EXPECT_EQ(redact_log_text(R"(C:\x)", std::string_view(R"(C:\)")), R"(C:\x)");
  // The error text is one piece: a key ending a line hides the first word of the next.
  EXPECT_EQ(redact_log_text("password:\nhunter2 x", std::nullopt), "password:\n[redacted] x");
}

TEST(Redaction, SecretKeyNames) {
  for (const char* k : {"token", "x_token", "accesstoken", "api_key", "my_key", "\"password\"", "SIG", "x_auth"})
    EXPECT_TRUE(is_secret_key(k)) << k;
  for (const char* k : {"hotkey", "barcode", "oauth", "keys", "monkey"}) EXPECT_FALSE(is_secret_key(k)) << k;
}

}  // namespace
}  // namespace qb::feedback
