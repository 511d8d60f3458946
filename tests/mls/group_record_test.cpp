// Record keys that never collide or begin one another, and records that
// re-encode to the very bytes they were read from.
#include "mls/group/group_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/memory_storage.h"

namespace lumafen::mls {
namespace {

// True when `part` is a prefix of `whole`; an empty `part` is a prefix of everything, so an empty
// key would fail every check below.
bool begins(BytesView whole, BytesView part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(GroupRecordKeys, NoKeyBeginsAnotherOrTheSignerEntry) {
  // The empty id and ids that begin one another ({0}, {0, 0}, {0, 0, 0, 1}) are here so that a key
  // with no length or end marker around the id would let one key begin another.
  const std::vector<Bytes> ids = {{}, {0}, {0, 0}, {0, 0, 0, 1}, Bytes(16, 0x42), Bytes(32, 0xff)};
  std::vector<Bytes> keys;
  for (const Bytes& id : ids) {
    keys.push_back(group_record_key(id));
    keys.push_back(key_package_record_key(id));
  }
  // A signer entry as it is stored: no record key may be a prefix of it, and none may itself begin
  // with the entry's type name.
  const Bytes signer = to_bytes(as_bytes(std::string_view("SignatureKeyPair{\"value\":[1,2]}")));
  // Each ordered pair is checked both ways, so two equal keys also fail, since an equal key begins
  // the other.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_FALSE(begins(signer, keys[i])) << i;
    EXPECT_FALSE(begins(keys[i], as_bytes(std::string_view("SignatureKeyPair")))) << i;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (i != j) {
        EXPECT_FALSE(begins(keys[j], keys[i])) << i << " begins " << j;
      }
    }
  }
}

TEST(GroupRecord, ReencodesToTheSameBytesAndRefusesOtherVersionsAndTrailingBytes) {
  const CipherSuite& suite = *find_cipher_suite(0x004D);
  OsRandom rng;
  Bytes seed(32);
  rng.fill(seed);
  const auto key = suite.signature_key_from_seed(seed).value();
  MemoryStorage storage;
  const Bytes id(16, 3);
  GroupSettings settings{0x004D, JoinSettings{4096, 0, 0, {5, 1000}, OutgoingWireFormat::ciphertext,
                                              IncomingWireFormat::ciphertext_only, true},
                         {}};
  LeafParameters leaf{Credential::basic(as_bytes(std::string_view("alice"))), key.public_key,
                      Capabilities{{ProtocolVersion::mls10}, {0x004D}, {}, {}, {CredentialType::basic}},
                      Lifetime{0, ~std::uint64_t{0}}, {}};
  ASSERT_TRUE(Group::create({storage, rng}, id, settings, leaf,
                            SignerRef{key.private_key.view(), key.public_key, SIGNATURE_SCHEME_ED25519}));
  // The raw bytes that Group::create wrote under the group's key; at() throws if nothing was
  // written there.
  const Bytes stored = storage.entries().at(group_record_key(id));
  auto state = decode_group_record(stored);
  ASSERT_TRUE(state) << state.error().message;
  // Decoding and re-encoding must give back the identical bytes.
  EXPECT_EQ(encode_group_record(*state).value(), stored);
  EXPECT_EQ(state->settings, settings.join);

  Bytes other_version = stored;
  // With the second byte set to 2 the decoder must give unknown_value, not a generic parse error.
  other_version[1] = 2;
  ASSERT_FALSE(decode_group_record(other_version));
  EXPECT_EQ(decode_group_record(other_version).error().code, Errc::unknown_value);
  // One trailing byte too many and one byte too few must both be refused.
  Bytes longer = stored;
  longer.push_back(0);
  EXPECT_FALSE(decode_group_record(longer));
  EXPECT_FALSE(decode_group_record(BytesView(stored).first(stored.size() - 1)));
}

}  // namespace
}  // namespace lumafen::mls
