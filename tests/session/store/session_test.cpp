/*
 * Exercises creating, opening, locking and saving a session directory that holds two files: the
 * sealed state file "state.lumafen" and the metadata file "session.json". create_session writes
 * the store before the metadata, open_session reads the metadata first, and lock_session reloads
 * the disk state into an existing session so each save starts from what another run left there.
 * save_session needs a held DirectoryLock and rewrites "session.json" only when its bytes change.
 * The tests cover the error each failure yields and its order, which file wins when a save is cut
 * between the two writes, and saves after the directory was moved or replaced.
 */
#include "session/store/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/hex.h"
#include "session/store/conversation_record.h"
#include "session/store/state_file.h"
#include "testlib/temp_dir.h"

namespace lumafen {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Cheap key-derivation settings, memory_kib 8, passes 1, lanes 1 (the field order read back in the
// state file tests), so each create and open runs quickly.
constexpr KdfParams kSmall{8, 1, 1};
constexpr char kPass[] = "open sesame";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A turn of the test's own, for a save of what it changed in memory
// (lock_session would read the files again over the change).
DirectoryLock turn_on(const fs::path& dir) {
  auto turn = DirectoryLock::acquire(dir, {});
  if (!turn) throw std::runtime_error("cannot lock " + dir.string());
  return std::move(*turn);
}

// The three missing parent directories are created with the umask-filtered 0777 mode, and the
// state file with 0666 filtered the same way.
TEST(Session, CreateMakesTheDirectoryAndExactlyTwoFiles) {
  TempDir tmp;
  const fs::path dir = tmp / "a" / "b" / "c";
  auto s = create_session(dir, "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value()) << error_debug(s.error());
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"session.json", "state.lumafen"}));
  EXPECT_EQ(testing::mode_of(tmp / "a"), 0777u & ~testing::current_umask());
  EXPECT_EQ(testing::mode_of(dir / "state.lumafen"), 0666u & ~testing::current_umask());

  EXPECT_EQ(s->credential.identity, to_bytes(as_bytes("alice")));
  EXPECT_EQ(s->signature_key, s->signer.public_key);
  EXPECT_EQ(s->meta, (SessionMeta{"alice", s->signer.public_key, std::nullopt}));
  // The signer and the record of the (absent) conversation.
  EXPECT_EQ(s->provider->storage_size(), 2u);
  EXPECT_EQ(s->salt.size(), 32u);
  EXPECT_EQ(s->store_key.size(), 32u);
  EXPECT_EQ(as_chars(read_file(dir / "session.json")), encode_session_meta(s->meta));

  // Opening again with the same passphrase must give back the same identity, keys, salt and
  // parameters as the create did.
  auto o = open_session(dir, kPass);
  ASSERT_TRUE(o.has_value()) << error_debug(o.error());
  EXPECT_EQ(o->meta, s->meta);
  EXPECT_EQ(o->credential.identity, s->credential.identity);
  EXPECT_EQ(o->signature_key, s->signature_key);
  EXPECT_EQ(to_bytes(o->signer.private_key.view()), to_bytes(s->signer.private_key.view()));
  EXPECT_EQ(to_bytes(o->store_key.view()), to_bytes(s->store_key.view()));
  EXPECT_EQ(o->salt, s->salt);
  EXPECT_EQ(o->kdf, kSmall);
}

TEST(Session, CreateRefusesADirectoryThatHoldsASession) {
  // Either file on its own is enough to refuse the create, and the refusal leaves that file and
  // its bytes as they were.
  for (const char* existing : {"session.json", "state.lumafen"}) {
    TempDir tmp;
    write_file(tmp / existing, as_bytes("earlier"));
    auto s = create_session(tmp.path(), "alice", kPass, kSmall);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), Error::state("a session already exists here"));
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{existing});
    EXPECT_EQ(as_chars(read_file(tmp / existing)), "earlier");
  }
  // A whole earlier session is kept too.
  TempDir tmp;
  ASSERT_TRUE(create_session(tmp.path(), "alice", kPass, kSmall).has_value());
  const Bytes json = read_file(tmp / "session.json"), state = read_file(tmp / "state.lumafen");
  // A second create with another name and passphrase must fail before it writes anything.
  EXPECT_EQ(create_session(tmp.path(), "mallory", "x", kSmall).error(),
            Error::state("a session already exists here"));
  EXPECT_EQ(read_file(tmp / "session.json"), json);
  EXPECT_EQ(read_file(tmp / "state.lumafen"), state);
}

TEST(Session, CreateFailures) {
  TempDir tmp;
  write_file(tmp / "plain", as_bytes("x"));
  // A plain file at the session path fails with EEXIST (17); a file used as a parent directory
  // fails with ENOTDIR (20).
  EXPECT_EQ(create_session(tmp / "plain", "alice", kPass, kSmall).error(),
            Error::state("cannot create: File exists (os error 17)"));
  EXPECT_EQ(create_session(tmp / "plain" / "sub", "alice", kPass, kSmall).error(),
            Error::state("cannot create: Not a directory (os error 20)"));
  // The second field is passes, so zero passes is refused by the key derivation before anything is
  // written.
  EXPECT_EQ(create_session(tmp.path(), "alice", kPass, {8, 0, 1}).error(),
            Error::crypto("argon2 parameters rejected"));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"plain"});

  // A directory where the state file belongs: the save fails and
  // "session.json" is not written.
  fs::create_directory(tmp / "d");
  // The store is written before "session.json", so a failed store write leaves no metadata behind.
  fs::create_directory(tmp / "d" / "state.lumafen");
  EXPECT_EQ(create_session(tmp / "d", "alice", kPass, kSmall).error(),
            Error::crypto("cannot write store"));
  EXPECT_EQ(names_in(tmp / "d"), std::set<std::string>{"state.lumafen"});
}

TEST(Session, OpenFailuresInTheirOrder) {
  TempDir tmp;
  const fs::path dir = tmp / "s";
  const Error no_session = Error::state("no session here: No such file or directory (os error 2)");
  EXPECT_EQ(open_session(dir, kPass).error(), no_session);
  ASSERT_TRUE(create_session(dir, "alice", kPass, kSmall).has_value());
  const Bytes json = read_file(dir / "session.json"), state = read_file(dir / "state.lumafen");

  // A wrong passphrase fails, and neither file on disk is changed by it.
  EXPECT_EQ(open_session(dir, "wrong").error(), Error::crypto("store could not be opened"));
  EXPECT_EQ(read_file(dir / "session.json"), json);
  EXPECT_EQ(read_file(dir / "state.lumafen"), state);

  // No metadata: reported before the store or the passphrase is looked at.
  fs::rename(dir / "session.json", dir / "moved");
  EXPECT_EQ(open_session(dir, "wrong").error(), no_session);
  fs::rename(dir / "state.lumafen", dir / "moved2");
  EXPECT_EQ(open_session(dir, "wrong").error(), no_session);
  fs::rename(dir / "moved", dir / "session.json");
  // With the metadata back but the state file still missing, the failure moves on to the store.
  EXPECT_EQ(open_session(dir, kPass).error(), Error::crypto("cannot read store"));
  fs::rename(dir / "moved2", dir / "state.lumafen");

  auto meta = parse_session_meta(as_chars(read_file(dir / "session.json")));
  ASSERT_TRUE(meta.has_value());
  // Flipping one byte of the stored public key leaves valid metadata that matches no signature key
  // kept in the store.
  meta->public_key[0] ^= 0xff;
  write_file(dir / "session.json", as_bytes(encode_session_meta(*meta)));
  EXPECT_EQ(open_session(dir, kPass).error(),
            Error::identity("no signature key for that public key"));

  // A one-element array parses as JSON but lacks the three fields of the metadata.
  write_file(dir / "session.json", as_bytes("[\"alice\"]"));
  EXPECT_EQ(open_session(dir, kPass).error(),
            Error::state("corrupt: invalid length 1, expected struct SessionMeta with 3 elements "
                         "at line 1 column 8"));
}

TEST(Session, SavingAgainKeepsSaltParametersAndMetadataBytes) {
  TempDir tmp;
  ASSERT_TRUE(create_session(tmp.path(), "alice", kPass, kSmall).has_value());
  const Bytes json = read_file(tmp / "session.json"), state = read_file(tmp / "state.lumafen");
  auto s = open_session(tmp.path(), kPass);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(save_session(*s, turn_on(s->dir)).has_value());
  const Bytes state2 = read_file(tmp / "state.lumafen");
  EXPECT_EQ(read_file(tmp / "session.json"), json);
  ASSERT_EQ(state2.size(), state.size());
  // The first 52 bytes (magic, version, parameters and the 32-byte salt) stay the same; the nonce
  // and the sealed bytes after them change, while the size stays the same because the map did not
  // change.
  EXPECT_EQ(Bytes(state2.begin(), state2.begin() + 52), Bytes(state.begin(), state.begin() + 52));
  EXPECT_NE(Bytes(state2.begin() + 52, state2.end()), Bytes(state.begin() + 52, state.end()));

  // A group id and the storage survive a save and an open.
  s->meta.group_id = Bytes(16, 0x42);
  s->provider->put(to_bytes(as_bytes("group")), Bytes(1000, 9));
  ASSERT_TRUE(save_session(*s, turn_on(s->dir)).has_value());
  auto again = open_session(tmp.path(), kPass);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->meta.group_id, Bytes(16, 0x42));
  EXPECT_EQ(again->provider->get(as_bytes("group")), Bytes(1000, 9));
  // Three entries: the signer, the conversation record and the "group" entry added above.
  EXPECT_EQ(again->provider->storage_size(), 3u);
}

TEST(Session, UpperCaseHexIsWrittenBackInLowerCase) {
  TempDir tmp;
  ASSERT_TRUE(create_session(tmp.path(), "alice", kPass, kSmall).has_value());
  const std::string lower(as_chars(read_file(tmp / "session.json")));
  std::string upper = lower;
  // Skips the 15 characters of the key's label and opening quote, then upper-cases the 64 hex
  // digits of the 32-byte public key.
  const std::size_t at = upper.find("\"public_key\": \"") + 15;
  for (std::size_t i = at; i < at + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // Swaps the leading brace for one that adds an unknown field, so the file's bytes differ from
  // the encoding twice over.
  write_file(tmp / "session.json", as_bytes(R"({"x": 1, )" + upper.substr(1)));
  auto s = open_session(tmp.path(), kPass);
  ASSERT_TRUE(s.has_value()) << error_debug(s.error());
  ASSERT_TRUE(save_session(*s, turn_on(s->dir)).has_value());
  // The save compares the file's bytes with the encoding rather than the parsed fields, so this
  // file is rewritten in canonical form.
  EXPECT_EQ(as_chars(read_file(tmp / "session.json")), lower);
}

TEST(Session, AnEmptyDirectoryPathIsTheWorkingDirectory) {
  TempDir tmp;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  auto s = create_session("", "alice", kPass, kSmall);
  auto o = open_session("", kPass);
  // The working directory is restored before any ASSERT can return early and leave the other tests
  // in the temporary directory.
  fs::current_path(before);
  ASSERT_TRUE(s.has_value()) << error_debug(s.error());
  ASSERT_TRUE(o.has_value()) << error_debug(o.error());
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"session.json", "state.lumafen"}));
}

// A file replaced by rename gets a new inode, which lets the tests tell a rewrite from a file left
// untouched.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// A directory where a file is first written makes that file's replacement fail.
void block_replacement_of(const fs::path& file) {
  fs::path tmp = file;
  tmp += ".tmp";
  // The nested entry keeps the temporary path a non-empty directory.
  fs::create_directories(tmp / "inside");
}
void unblock_replacement_of(const fs::path& file) {
  fs::path tmp = file;
  tmp += ".tmp";
  fs::remove_all(tmp);
}

// Most saves change the state file alone; "session.json" is written only
// when its bytes change, so such a save cannot be cut between two writes.
TEST(Session, AnUnchangedMetadataFileIsNotWrittenAgain) {
  TempDir tmp;
  auto s = create_session(tmp.path(), "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value());
  const ino_t meta = inode_of(tmp / "session.json"), state = inode_of(tmp / "state.lumafen");
  ASSERT_TRUE(save_session(*s, turn_on(s->dir)).has_value());
  EXPECT_EQ(inode_of(tmp / "session.json"), meta);
  // The state file is replaced on every save, even when nothing in it changed.
  EXPECT_NE(inode_of(tmp / "state.lumafen"), state);
  s->meta.group_id = Bytes(16, 7);
  ASSERT_TRUE(save_session(*s, turn_on(s->dir)).has_value());
  EXPECT_NE(inode_of(tmp / "session.json"), meta);
  EXPECT_EQ(as_chars(read_file(tmp / "session.json")), encode_session_meta(s->meta));
}

// A save cut after the state file was replaced (a kill, a full disk) left
// "session.json" naming the earlier conversation: the state file is newer.
TEST(Session, AnOpenFollowsTheStateFileWhereTheMetadataFellBehind) {
  TempDir tmp;
  auto s = create_session(tmp.path(), "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value());
  const Bytes stale = read_file(tmp / "session.json");
  s->meta.group_id = Bytes(16, 0x42);
  block_replacement_of(tmp / "session.json");
  // The state file was already replaced when the metadata write failed, so the newer group id now
  // lives only in the state file's conversation record.
  EXPECT_EQ(save_session(*s, turn_on(s->dir)).error().kind, Error::Kind::State);
  unblock_replacement_of(tmp / "session.json");
  ASSERT_EQ(read_file(tmp / "session.json"), stale);

  auto o = open_session(tmp.path(), kPass);
  ASSERT_TRUE(o.has_value()) << error_debug(o.error());
  EXPECT_EQ(o->meta.group_id, Bytes(16, 0x42));
  EXPECT_EQ(read_file(tmp / "session.json"), stale) << "an open writes nothing";
  // The next save writes "session.json" again.
  ASSERT_TRUE(save_session(*o, turn_on(o->dir)).has_value());
  EXPECT_EQ(as_chars(read_file(tmp / "session.json")), encode_session_meta(o->meta));

  // And a later conversation replaces an earlier one the same way.
  o->meta.group_id = Bytes(16, 0x43);
  block_replacement_of(tmp / "session.json");
  EXPECT_FALSE(save_session(*o, turn_on(o->dir)).has_value());
  unblock_replacement_of(tmp / "session.json");
  // lock_session reloads the files into the stale session object, so its metadata takes the group
  // id that only the state file holds.
  ASSERT_TRUE(lock_session(*s).has_value());
  EXPECT_EQ(s->meta.group_id, Bytes(16, 0x43));
}

// A state file written before the conversation was kept in it: "session.json"
// names the conversation.
TEST(Session, AStateFileWithoutItsConversationRecordFollowsTheMetadata) {
  TempDir tmp;
  auto s = create_session(tmp.path(), "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value());
  // Dropping the conversation record and writing both files directly recreates a state file that
  // predates the record.
  ASSERT_TRUE(s->provider->erase(as_bytes(CONVERSATION_ENTRY)));
  s->meta.group_id = Bytes(16, 5);
  {
    const DirectoryLock turn = turn_on(tmp.path());
    ASSERT_TRUE(write_store(*s->provider, s->store_key, s->kdf, s->salt, turn.fd()).has_value());
    ASSERT_TRUE(write_session_meta(turn.fd(), s->meta).has_value());
  }
  auto o = open_session(tmp.path(), kPass);
  ASSERT_TRUE(o.has_value()) << error_debug(o.error());
  EXPECT_EQ(o->meta.group_id, Bytes(16, 5));

  // A record that cannot be read is a corrupt state.
  o->provider->put(to_bytes(as_bytes(CONVERSATION_ENTRY)), Bytes{9});
  // The temporary lock lasts until the end of the full expression, so it is held for the whole
  // write.
  ASSERT_TRUE(write_store(*o->provider, o->store_key, o->kdf, o->salt, turn_on(tmp.path()).fd()).has_value());
  // A one-byte record is present but cannot be decoded, so the open fails rather than falling back
  // to the metadata.
  EXPECT_EQ(open_session(tmp.path(), kPass).error(), Error::crypto("state is corrupt"));
}

// Every change starts from what is on disk: two sessions of one directory
// never write back over each other's saves.
TEST(Session, ATurnReadsWhatAnotherRunSaved) {
  TempDir tmp;
  auto a = create_session(tmp.path(), "alice", kPass, kSmall);
  ASSERT_TRUE(a.has_value());
  auto b = open_session(tmp.path(), kPass);
  ASSERT_TRUE(b.has_value());
  {
    // Taking the turn rereads the disk, so these puts build on top of anything another run has
    // saved.
    auto turn = lock_session(*a);
    ASSERT_TRUE(turn.has_value()) << error_debug(turn.error());
    a->provider->put(to_bytes(as_bytes("from a")), Bytes{1});
    ASSERT_TRUE(save_session(*a, *turn).has_value());
  }
  {
    auto turn = lock_session(*b);
    ASSERT_TRUE(turn.has_value());
    // b was opened before a saved; only the reload done by lock_session lets it see a's entry.
    EXPECT_EQ(b->provider->get(as_bytes("from a")), Bytes{1});
    b->provider->put(to_bytes(as_bytes("from b")), Bytes{2});
    ASSERT_TRUE(save_session(*b, *turn).has_value());
  }
  auto turn = lock_session(*a);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(a->provider->get(as_bytes("from a")), Bytes{1});
  EXPECT_EQ(a->provider->get(as_bytes("from b")), Bytes{2});
}

TEST(Session, ATurnFailsWhereTheSessionWentAway) {
  TempDir tmp;
  auto s = create_session(tmp / "gone", "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value());
  // Another session in the same place is sealed under another key.
  fs::remove_all(tmp / "gone");
  ASSERT_TRUE(create_session(tmp / "gone", "alice", kPass, kSmall).has_value());
  // lock_session is given no passphrase and uses the key held in the session, which cannot open a
  // store created fresh at the same path.
  EXPECT_EQ(lock_session(*s).error(), Error::crypto("store could not be opened"));
  fs::remove_all(tmp / "gone");
  EXPECT_EQ(lock_session(*s).error(), Error::state("no session here: No such file or directory (os error 2)"));
  EXPECT_EQ(open_session(tmp / "gone", kPass).error(),
            Error::state("no session here: No such file or directory (os error 2)"));
}

TEST(Session, AFailedMetadataWriteLeavesTheNewStateFile) {
  TempDir tmp;
  auto s = create_session(tmp.path(), "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value());
  s->provider->put(to_bytes(as_bytes("k")), to_bytes(as_bytes("v")));
  fs::remove(tmp / "session.json");
  fs::create_directory(tmp / "session.json");
  // EISDIR (21) comes from the metadata write, after the state file holding "k" has already been
  // replaced.
  EXPECT_EQ(save_session(*s, turn_on(s->dir)).error(), Error::state("cannot write: Is a directory (os error 21)"));
  fs::remove(tmp / "session.json");
  // With readable metadata put back, the open shows the entry did reach the state file.
  write_file(tmp / "session.json", as_bytes(encode_session_meta(s->meta)));
  auto o = open_session(tmp.path(), kPass);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->provider->get(as_bytes("k")), to_bytes(as_bytes("v")));
}

// Each file of `dir`, byte for byte.
std::map<std::string, Bytes> files_in(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

// A restore or a sync tool moves the directory away while a run holds its
// turn, and perhaps puts a copy back, which another run may lock at once. A
// save that finds this before it writes writes nothing, so it uses nothing
// up in either directory, and fails before the run could go on to the
// relay.
TEST(Session, ASaveFailsWhereItsDirectoryWasReplaced) {
  // Four cases: the directory moved while the lock is held, either staying away, coming back or
  // being replaced by a copy.
  const Error replaced = Error::state("session directory was replaced during this run");
  enum class Move { None, Away, AwayAndBack, AwayAndCopiedBack };
  const struct {
    const char* what;
    Move move;
  } cases[] = {
      {"left in place", Move::None},
      {"moved away", Move::Away},
      {"moved away and back", Move::AwayAndBack},
      {"moved away and a copy put in its place", Move::AwayAndCopiedBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path dir = tmp / "s", moved = tmp / "moved";
    // Moving away and back leaves the locked directory at its path, so that save goes ahead as
    // normal.
    const bool in_place = c.move == Move::None || c.move == Move::AwayAndBack;
    // The path where the locked directory ends up, whether or not the save writes to it.
    const fs::path locked = in_place ? dir : moved;
    auto s = create_session(dir, "alice", kPass, kSmall);
    ASSERT_TRUE(s.has_value());
    const auto before = files_in(dir);
    std::optional<std::map<std::string, Bytes>> copy;
    {
      auto turn = lock_session(*s);
      ASSERT_TRUE(turn.has_value()) << error_debug(turn.error());
      if (c.move != Move::None) fs::rename(dir, moved);
      if (c.move == Move::AwayAndBack) fs::rename(moved, dir);
      if (c.move == Move::AwayAndCopiedBack) {
        fs::copy(moved, dir, fs::copy_options::recursive);
        copy = files_in(dir);
      }
      // Both files change.
      s->provider->put(to_bytes(as_bytes("late")), Bytes{1});
      s->meta.group_id = Bytes(16, 1);
      // The outcome reports, besides the status, whether the state file was replaced; it must be
      // false whenever the replacement is detected.
      auto saved = save_session_outcome(*s, *turn);
      if (in_place) {
        EXPECT_TRUE(saved.status.has_value()) << error_debug(saved.status.error());
      } else {
        ASSERT_FALSE(saved.status.has_value());
        EXPECT_EQ(saved.status.error(), replaced);
      }
      EXPECT_EQ(saved.state_replaced, in_place);
    }
    if (copy) {
      // The copy that another run could lock is left byte for byte as it was copied.
      EXPECT_EQ(files_in(dir), *copy);
    }
    if (c.move == Move::Away) {
      EXPECT_FALSE(fs::exists(dir));
    }
    if (!in_place) {
      // The moved-away original keeps what it held before the lock, so nothing in it was used up.
      EXPECT_EQ(files_in(locked), before);
      continue;
    }
    EXPECT_EQ(names_in(locked), (std::set<std::string>{"session.json", "state.lumafen"}));
    // Both changes made in memory were written to the directory that stayed in place.
    EXPECT_EQ(as_chars(read_file(locked / "session.json")), encode_session_meta(s->meta));
    auto o = open_session(locked, kPass);
    ASSERT_TRUE(o.has_value()) << error_debug(o.error());
    EXPECT_EQ(o->provider->get(as_bytes("late")), Bytes{1});
  }
}

// The turn after the replacement locks what the path names then: the copy,
// and the directory moved away keeps what it held.
TEST(Session, ATurnAfterTheReplacementTakesTheNewDirectory) {
  TempDir tmp;
  const fs::path dir = tmp / "s", moved = tmp / "moved";
  auto s = create_session(dir, "alice", kPass, kSmall);
  ASSERT_TRUE(s.has_value());
  {
    auto turn = lock_session(*s);
    ASSERT_TRUE(turn.has_value());
    fs::rename(dir, moved);
    fs::copy(moved, dir, fs::copy_options::recursive);
    s->provider->put(to_bytes(as_bytes("late")), Bytes{1});
    // The save fails on the replaced directory and writes to neither copy.
    EXPECT_EQ(save_session(*s, *turn).error(), Error::state("session directory was replaced during this run"));
  }
  {
    auto turn = lock_session(*s);
    ASSERT_TRUE(turn.has_value()) << error_debug(turn.error());
    // The new turn reloads from the copy now at the path, so the unsaved "late" entry made in
    // memory is dropped.
    EXPECT_EQ(s->provider->get(as_bytes("late")), std::nullopt);
    s->provider->put(to_bytes(as_bytes("next")), Bytes{2});
    ASSERT_TRUE(save_session(*s, *turn).has_value());
  }
  auto now = open_session(dir, kPass), away = open_session(moved, kPass);
  ASSERT_TRUE(now.has_value() && away.has_value());
  EXPECT_EQ(now->provider->get(as_bytes("next")), Bytes{2});
  EXPECT_EQ(now->provider->get(as_bytes("late")), std::nullopt);
  // The moved-away directory received neither the failed save nor the later one.
  EXPECT_EQ(away->provider->get(as_bytes("late")), std::nullopt);
  EXPECT_EQ(away->provider->get(as_bytes("next")), std::nullopt);
}

}  // namespace
}  // namespace lumafen
