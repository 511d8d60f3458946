/*
 * Creates the identity's Ed25519 key pair, stores it as one entry in the provider's storage map
 * and finds it again from the public key alone. The entry key wraps the storage id (public key,
 * label, scheme) in a {"value":[...]} text followed by a two-byte record version. The value is a
 * JSON object of two decimal byte arrays and the scheme name. store_signer and find_signer meet
 * only through signer_entry_key, and find_signer always builds it with ED25519. Reading is strict:
 * missing, repeated or unknown fields, wrong array lengths and trailing text all fail.
 */
#include "session/store/signer.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/writer.h"
#include "crypto/curve25519.h"
#include "session/store/chacha_rng.h"
#include "session/store/json_reader.h"

namespace lumafen {

namespace {

constexpr std::string_view kStorageLabel = "lumafen signature keys";
// The label is part of every storage id, so other text would give other entry keys and find_signer
// would no longer find entries stored before.
static_assert(kStorageLabel.size() == 22);
constexpr std::string_view kEntryLabel = "SignatureKeyPair";
constexpr std::uint16_t kRecordVersion = 1;

// A JSON array of the bytes as decimal numbers, no spaces.
void write_number_array(Writer& w, BytesView b) {
  w.u8('[');
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) w.u8(',');
    const unsigned v = b[i];
    // Digits without leading zeros: 5 writes "5", 42 writes "42", and 105 writes "1", then 105 /
    // 10 % 10 = 0, then "5".
    if (v >= 100) w.u8(static_cast<std::uint8_t>('0' + v / 100));
    if (v >= 10) w.u8(static_cast<std::uint8_t>('0' + v / 10 % 10));
    w.u8(static_cast<std::uint8_t>('0' + v % 10));
  }
  w.u8(']');
}

// Succeeds only when the array holds exactly out.size() values, each at most 255.
bool read_byte_array(JsonCursor& c, SecretBytes& out) {
  if (c.skip_ws() != '[') return false;
  c.eat();
  for (std::size_t n = 0;;) {
    std::uint64_t v = 0;
    c.skip_ws();
    // The size test comes first, so a value past the last slot fails before anything is written
    // beyond `out`.
    if (n == out.size() || !c.unsigned_integer(255, v)) return false;
    out[n++] = static_cast<std::uint8_t>(v);
    const int next = c.skip_ws();
    c.eat();
    if (next == ']') return n == out.size();
    if (next != ',') return false;
  }
}

// The record as store_signer writes it; any spacing and key order is read.
bool parse_entry(std::string_view text, Signer& out) {
  JsonCursor c(text);
  SecretBytes priv(32), pub(32);
  bool have_priv = false, have_pub = false, have_scheme = false;
  if (c.skip_ws() != '{') return false;
  c.eat();
  // The first pass takes a key directly; every later pass needs a comma first. "{}" leaves the
  // loop at once and then fails for the missing fields.
  for (bool first = true;; first = false) {
    int ch = c.skip_ws();
    if (ch == '}') break;
    if (!first) {
      if (ch != ',') return false;
      c.eat();
      ch = c.skip_ws();
    }
    std::string key;
    if (ch != '"' || !c.string(key) || c.skip_ws() != ':') return false;
    c.eat();
    if (key == "private" && !have_priv) {
      if (!read_byte_array(c, priv)) return false;
      have_priv = true;
    } else if (key == "public" && !have_pub) {
      if (!read_byte_array(c, pub)) return false;
      have_pub = true;
    } else if (key == "signature_scheme" && !have_scheme) {
      std::string scheme;
      if (c.skip_ws() != '"' || !c.string(scheme) || scheme != "ED25519") return false;
      have_scheme = true;
    } else {
      return false;
    }
  }
  // Consumes the closing brace so that only whitespace may follow it.
  c.eat();
  if (!have_priv || !have_pub || !have_scheme || c.skip_ws() != JsonCursor::kEnd) return false;
  // The private key is moved, so it never leaves secret storage; the public key is copied out into
  // plain bytes.
  out.private_key = std::move(priv);
  out.public_key = to_bytes(pub.view());
  out.signature_scheme = ED25519;
  return true;
}

}  // namespace

Signer new_signer() {
  Signer s;
  s.private_key = SecretBytes(kEd25519SeedSize);
  os_random().fill(s.private_key.span());
  // Only a broken library could refuse a 32-byte seed.
  auto pub = ed25519_public_key(s.private_key);
  if (!pub) std::abort();
  s.public_key = std::move(*pub);
  s.signature_scheme = ED25519;
  return s;
}

// For a 32-byte public key the id is 32 + 22 + 2 = 56 bytes.
Bytes signer_storage_id(BytesView public_key, std::uint16_t scheme) {
  Writer w;
  w.bytes(public_key);
  w.bytes(as_bytes(kStorageLabel));
  w.u16(scheme);
  return w.take();
}

Bytes signer_entry_key(BytesView public_key, std::uint16_t scheme) {
  Writer w;
  w.bytes(as_bytes(kEntryLabel));
  w.bytes(as_bytes(R"({"value":)"));
  write_number_array(w, signer_storage_id(public_key, scheme));
  w.u8('}');
  w.u16(kRecordVersion);
  return w.take();
}

Bytes signer_entry_value(const Signer& signer) {
  Writer w;
  // Sized for the longest form so the secret never moves to a new buffer.
  w.reserve(117 + 3 * (signer.private_key.size() + signer.public_key.size()));
  w.bytes(as_bytes(R"({"private":)"));
  write_number_array(w, signer.private_key);
  w.bytes(as_bytes(R"(,"public":)"));
  write_number_array(w, signer.public_key);
  w.bytes(as_bytes(R"(,"signature_scheme":"ED25519"})"));
  return w.take();
}

void store_signer(MlsProvider& provider, const Signer& signer) {
  provider.put(signer_entry_key(signer.public_key, signer.signature_scheme),
               signer_entry_value(signer));
}

Result<Signer> find_signer(const MlsProvider& provider, BytesView public_key) {
  // A stored text of "null" counts as no entry.
  auto value = provider.get(signer_entry_key(public_key, ED25519));
  if (!value || as_chars(*value) == "null")
    return fail(Error::identity("no signature key for that public key"));
  // The value holds the private key as text and is wiped on every return, the corrupt case
  // included.
  WipeOnExit wipe_value(*value);
  Signer s;
  if (!parse_entry(as_chars(*value), s)) return fail(Error::crypto("state is corrupt"));
  return s;
}

}  // namespace lumafen
