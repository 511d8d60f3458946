#pragma once
// The secrets a Welcome seals to each new member: the joiner secret, the path
// secret of the new member's common ancestor with the committer (when the
// commit had a path), and the PSKs of the epoch.
#include <optional>
#include <vector>

#include "common/secret.h"
#include "mls/wire/codec.h"
#include "mls/wire/pre_shared_key_id.h"

namespace lumafen::mls {

struct PathSecret {
  SecretBytes path_secret;
};

struct GroupSecrets {
  SecretBytes joiner_secret;
  std::optional<PathSecret> path_secret;
  std::vector<PreSharedKeyId> psks;
};

Status decode(Reader& r, PathSecret& out);
Status encode(Writer& w, const PathSecret& v);
Status decode(Reader& r, GroupSecrets& out);
Status encode(Writer& w, const GroupSecrets& v);

}  // namespace lumafen::mls
