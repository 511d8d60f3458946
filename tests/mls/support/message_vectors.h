#pragma once
// The fields of the message vectors and the structure each one holds: a
// decoder that takes the whole input, and a re-encoder.
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "mls/result.h"

namespace lumafen::mls::testing {

struct MessageField {
  std::string name;
  // Decodes the whole input and encodes the value again.
  std::function<Result<Bytes>(BytesView)> round_trip;
};

const std::vector<MessageField>& message_fields();

}  // namespace lumafen::mls::testing
