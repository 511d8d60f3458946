#include "relay/queue_fetch.h"

#include <nlohmann/json.hpp>

#include <string>

#include "common/hex.h"
#include "relay/bucket.h"

namespace lumafen {

namespace {

// Accepts exactly one array whose elements are all strings; anything else
// stops the parse at once.
class StringArrayReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> strings;
  bool done = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override {
    if (in_array_ || done) return false;
    in_array_ = true;
    return true;
  }
  bool end_array() override {
    in_array_ = false;
    done = true;
    return true;
  }
  bool string(string_t& s) override {
    if (!in_array_) return false;
    strings.push_back(std::move(s));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_array_ = false;
};

std::optional<std::vector<std::string>> parse_string_array(BytesView body) {
  // The JSON reader would skip a byte-order mark; JSON itself allows none.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF)
    return std::nullopt;
  StringArrayReader reader;
  const bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok || !reader.done) return std::nullopt;
  return std::move(reader.strings);
}

}  // namespace

Result<std::vector<Bytes>> fetch_queue(const RelayClient& relay, BytesView queue_id) {
  HttpRequest request;
  request.url = relay.base + "/v1/queue/" + hex_encode(queue_id);
  auto response = relay.http->send(request);
  if (!response) return fail(Error::relay("collect failed: " + response.error().text));
  // The status is not looked at: the body alone decides.
  if (response->body_error) return fail(Error::relay("bad response: " + *response->body_error));
  auto entries = parse_string_array(response->body);
  if (!entries)
    return fail(Error::relay("bad response: " + http_error_text(HTTP_DECODE_ERROR, response->url)));

  std::vector<Bytes> payloads;
  BucketCursor cursor{*entries};
  while (auto payload = unpad_next(cursor)) payloads.push_back(std::move(*payload));
  return payloads;
}

}  // namespace lumafen
