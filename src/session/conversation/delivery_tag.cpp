/*
 * Derives the conversation queue's tag by exporting a secret under a fixed label from the stored
 * group. Each call loads the group afresh, so the tag follows whatever epoch is on disk.
 */
#include "session/conversation/delivery_tag.h"

#include <algorithm>

#include "session/conversation/groups.h"

namespace lumafen {

Result<DeliveryTag> delivery_tag(const Session& session) {
  if (!session.meta.group_id) return fail(Error::state("no conversation yet"));
  auto group = load_group(*session.meta.group_id, *session.provider);
  if (!group) return fail(group.error());
  const Error failed = Error::crypto("export failed");
  // An inactive group fails with the same error as a failed export.
  if (group->status() == mls::GroupStatus::inactive) return fail(failed);
  // The exporter wipes its intermediate secret; `exported` wipes itself.
  auto exported = group->export_secret(DELIVERY_TAG_LABEL, {}, DeliveryTag{}.size());
  if (!exported || exported->size() != DeliveryTag{}.size()) return fail(failed);
  DeliveryTag tag;
  std::copy_n(exported->data(), tag.size(), tag.begin());
  return tag;
}

}  // namespace lumafen
