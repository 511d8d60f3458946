#pragma once
// A commit: the proposals it applies and, when it must or chooses to, a new
// path from the committer's leaf.
#include <optional>
#include <vector>

#include "mls/wire/codec.h"
#include "mls/wire/proposal.h"
#include "mls/wire/update_path.h"

namespace lumafen::mls {

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;
  bool operator==(const Commit&) const = default;
};

Status decode(Reader& r, Commit& out);
Status encode(Writer& w, const Commit& v);

}  // namespace lumafen::mls
