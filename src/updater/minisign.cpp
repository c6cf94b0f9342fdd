/*
 * Decodes base64 and checks a minisign signature over data held in memory. verify_minisign first
 * takes the key and the signature file apart and checks their sizes, so the fixed offsets used
 * later stay in range. It then compares the key ids, verifies the data, and last verifies the
 * trusted comment. Each failure returns at once with its reason.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <vector>

#include "text/text.hpp"

namespace qb::updater {

std::optional<std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Four characters give at most three bytes, so the text's own size is room enough: 56 characters
  // give 42 bytes.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Line breaks are skipped. Given an end pointer, libsodium stops at a foreign character without
  // failing, so the end must be compared to refuse trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

namespace {

// Inner empty lines are kept and a final line break adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto nl = s.find('\n', pos);
    auto line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
  if (sodium_init() < 0) return fail("the signature library could not start");
  // The key: the second line of the decoded key file, or the key line as given.
  std::string key_line = text::trim(public_key);
  if (auto file = base64_decode(key_line); file && file->find('\n') != std::string::npos) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return fail("invalid public key");
    key_line = text::trim(lines[1]);
  }
  auto key = base64_decode(key_line);
  // 2 bytes of algorithm, 8 of key id and 32 of public key make 42.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return fail("invalid public key");

  auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return fail("invalid signature file");
  auto sig = base64_decode(text::trim(lines[1]));
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!sig || sig->size() != 74) return fail("invalid signature");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail("invalid signature file: no trusted comment");
  auto global = base64_decode(text::trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return fail("invalid global signature");

  std::string_view alg(sig->data(), 2);
  if (sig->compare(2, 8, *key, 2, 8) != 0) return fail("the signature was made with another key");
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  bool ok;
  if (alg == "Ed") {
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk) ==
         0;
  } else if (alg == "ED") {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, pk) == 0;
  } else {
    return fail("unsupported signature algorithm");
  }
  if (!ok) return fail("signature verification failed");
  // The second signature covers the first one's 64 bytes followed by the comment without its
  // prefix, so a comment cannot be altered or moved to another signature.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  pk) != 0)
    return fail("trusted comment verification failed");
  return {};
}

}  // namespace qb::updater
