#pragma once
// The content of a message before protection: group, epoch, sender, the
// authenticated data, and an application message, a proposal or a commit.
#include <cstdint>
#include <variant>

#include "common/bytes.h"
#include "mls/wire/codec.h"
#include "mls/wire/commit.h"
#include "mls/wire/proposal.h"
#include "mls/wire/sender.h"

namespace lumafen::mls {

enum class ContentType : std::uint8_t {
  application = 1,
  proposal = 2,
  commit = 3,
};

struct ApplicationData {
  Bytes data;
  bool operator==(const ApplicationData&) const = default;
};

// In the order of their content types 1..3.
using Content = std::variant<ApplicationData, Proposal, Commit>;

inline ContentType content_type_of(const Content& c) { return static_cast<ContentType>(c.index() + 1); }

// The body of a content, selected by a content type carried elsewhere. A
// content type other than the three fails with Errc::unknown_value.
Status decode_content(Reader& r, ContentType type, Content& out);
Status encode_content(Writer& w, const Content& v);

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  Content content;

  ContentType content_type() const { return content_type_of(content); }
  bool operator==(const FramedContent&) const = default;
};

Status decode(Reader& r, FramedContent& out);
Status encode(Writer& w, const FramedContent& v);

}  // namespace lumafen::mls
