// The router with the real engine and a guess limiter behind it. An input is one character
// choosing the route, one choosing the credential and the peer, then the body; the request is
// built as a client would send it and framed as the server frames it, so the body reaches the
// router exactly as from a socket. The expected outcome is worked out from the same bytes
// parsed whole into JSON, so the router's own reading of an /ingest body is checked against
// the JSON reader's.
// Input layout, readable in the seed files:
//   byte 0  route: '0' + index into `routes` (wraps around)
//   byte 1  'a' + 4 * peer + credential, where credential 0 is the pairing code, 1 none,
//           2 a wrong code, 3 the lower-case scheme; peer indexes `peers` (so 'a' to 'd' come
//           from the first peer)
//   byte 2… the body, sent with an exact Content-Length
// Every response must be well-formed (status line with its reason phrase, the three headers,
// a Content-Length equal to the body's length, a JSON object as body) and carry the outcome
// the request calls for. The engine writes into a private data directory made at start-up;
// its state, and the limiter's, carry over from input to input as in a running bridge. The
// limiter's clock moves a fixed step per input, so lock-outs both start and run out.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "DataDirectory.hpp"
#include "FuzzCheck.hpp"
#include "GuessLimiter.hpp"
#include "Request.hpp"
#include "Router.hpp"
#include "Settings.hpp"
#include "StateEngine.hpp"

namespace {

using orvane::JsonObject;
using orvane::fuzz::require;

constexpr std::string_view pairingCode = "amber-falcon-river-482913";

struct Route {
  std::string_view method;
  std::string_view path;
  bool exists;
};

// The five routes first, then near misses that must all fall through to 404.
constexpr std::array<Route, 12> routes = {{
    {"GET", "/health", true},
    {"GET", "/state", true},
    {"POST", "/ingest", true},
    {"POST", "/mark", true},
    {"POST", "/orvane", true},
    {"POST", "/state", false},
    {"GET", "/ingest", false},
    {"PUT", "/orvane", false},
    {"POST", "/ingest/", false},
    {"GET", "/state?x=1", false},
    {"get", "/health", false},
    {"POST", "/", false},
}};

constexpr std::array<std::string_view, 4> credentials = {
    "Authorization: Bearer amber-falcon-river-482913\r\n",
    "",
    "Authorization: Bearer amber-falcon-river-482914\r\n",
    "Authorization: bearer amber-falcon-river-482913\r\n",
};

constexpr std::array<std::string_view, 4> peers = {"127.0.0.1", "::1", "192.168.1.20",
                                                   "fe80::1%en0"};

// Small enough that the fuzzer reaches lock-outs and forgotten addresses.
constexpr std::size_t lockingFailures = 3;
constexpr std::size_t rememberedPeers = 3;
constexpr auto clockStep = std::chrono::seconds(7);

orvane::GuessLimiter::TimePoint limiterNow{};

orvane::GuessLimiter& limiter() {
  static orvane::GuessLimiter instance(
      orvane::GuessLimits{lockingFailures, std::chrono::seconds(60), rememberedPeers},
      [] { return limiterNow; });
  return instance;
}

// The history only grows; cut it back now and then so long runs stay small on disk.
constexpr std::uintmax_t maxHistoryBytes = 1 << 20;

std::filesystem::path dataDirectory;

void removeDataDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(dataDirectory, ignored);
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "";
  }
}

// Splits the response bytes, checks the head and returns the body as JSON.
JsonObject checkWellFormed(const orvane::Response& response, const std::string& bytes) {
  const std::string_view reason = reasonPhrase(response.status);
  require(!reason.empty(), "the status is one of 200, 400, 401, 404");
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  require(headEnd != std::string::npos, "the head ends in a blank line");
  const std::string body = bytes.substr(headEnd + 4);
  const std::string expectedHead =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close";
  require(bytes.compare(0, headEnd, expectedHead) == 0,
          "status line, then exactly the three headers with the body's length");
  const JsonObject parsed = JsonObject::parse(body, nullptr, false);
  require(!parsed.is_discarded() && parsed.is_object(), "the body is a JSON object");
  return parsed;
}

// The value at `key`, or null when the body has no such key.
JsonObject member(const JsonObject& body, const char* key) {
  return body.contains(key) ? body.at(key) : JsonObject();
}

bool isError(const JsonObject& body, int status, const orvane::Response& response,
             std::string_view text) {
  return response.status == status && body == JsonObject{{"error", text}};
}

bool usableSamples(const std::optional<JsonObject>& json) {
  if (!json || !json->contains("samples") || !(*json)["samples"].is_array())
    return false;
  for (const JsonObject& sample : (*json)["samples"]) {
    if (!sample.is_object())
      return false;
  }
  return true;
}

// How many samples a batch with usable samples should have accepted: of the first 2000, those
// with a string type and a finite value and timestamp.
std::int64_t acceptableSamples(const JsonObject& json) {
  std::int64_t count = 0;
  const JsonObject& samples = json["samples"];
  for (std::size_t i = 0; i < samples.size() && i < orvane::StateEngine::maxBatch; ++i) {
    const JsonObject& sample = samples[i];
    const auto number = [&](const char* key) {
      const std::optional<double> value =
          sample.contains(key) ? orvane::toDouble(sample[key]) : std::nullopt;
      return value && std::isfinite(*value);
    };
    count +=
        sample.contains("type") && sample["type"].is_string() && number("value") && number("ts");
  }
  return count;
}

std::optional<bool> requestedFlag(const std::optional<JsonObject>& json) {
  if (!json || !json->contains("enabled"))
    return std::nullopt;
  const JsonObject& enabled = (*json)["enabled"];
  if (enabled.is_boolean())
    return enabled.get<bool>();
  if (enabled.is_number() && (enabled == 0 || enabled == 1))
    return enabled == 1;
  return std::nullopt;
}

void checkOutcome(std::size_t routeIndex, bool authorised, const orvane::Request& request,
                  const orvane::Response& response, const JsonObject& body) {
  if (!authorised) {
    require(isError(body, 401, response, "unauthorized"), "a wrong credential gets 401");
    return;
  }
  if (!routes[routeIndex].exists) {
    require(isError(body, 404, response, "not found"), "a request without a route gets 404");
    return;
  }
  const std::string_view path = routes[routeIndex].path;
  if (path == "/health") {
    require(
        response.status == 200 && member(body, "ok") == true && member(body, "version").is_string(),
        "health answers ok with the version");
  } else if (path == "/state") {
    require(response.status == 200, "state answers 200");
  } else if (path == "/mark") {
    require(response.status == 200 && body == JsonObject{{"ok", true}}, "mark answers ok");
  } else if (path == "/ingest") {
    if (!usableSamples(request.json)) {
      require(isError(body, 400, response, "bad payload"), "unusable samples get 400");
      return;
    }
    require(response.status == 200 && member(body, "ok") == true &&
                member(body, "accepted").is_number_integer(),
            "ingest answers ok with a count");
    require(body.at("accepted").get<std::int64_t>() == acceptableSamples(*request.json),
            "exactly the usable samples among the first 2000 are accepted");
  } else if (path == "/orvane") {
    const std::optional<bool> flag = requestedFlag(request.json);
    if (!flag) {
      require(isError(body, 400, response, "bad payload"), "an unusable flag gets 400");
      return;
    }
    require(response.status == 200 && body == JsonObject{{"ok", true}, {"orvaned", *flag}},
            "orvane answers with the flag it was given");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed where there is such a place: every ingest flushes the history to stable
  // storage, which on a disk would set the pace of the whole run.
  const std::filesystem::path parent = ::access("/dev/shm", W_OK | X_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  std::string pattern = (parent / "orvane-fuzz-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "a private data directory can be made");
  dataDirectory = pattern;
  require(::setenv("ORVANE_DIR", pattern.c_str(), 1) == 0, "ORVANE_DIR can be set");
  std::atexit(removeDataDirectory);
  orvane::setToken(std::string(pairingCode));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2)
    return 0;
  const std::size_t routeIndex = static_cast<unsigned char>(bytes[0] - '0') % routes.size();
  const auto peerAndCredential = static_cast<unsigned char>(bytes[1] - 'a');
  const std::size_t credentialIndex = peerAndCredential % credentials.size();
  const std::string_view peer = peers[peerAndCredential / credentials.size() % peers.size()];
  const std::string_view body(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  std::string text = std::string(routes[routeIndex].method) + " " +
                     std::string(routes[routeIndex].path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     std::string(credentials[credentialIndex]);
  if (!body.empty())
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;

  const orvane::FrameResult framed = orvane::frameRequest(text);
  const orvane::ParseResult parsed = orvane::parseRequest(text);
  require(framed.request.has_value() && parsed.request.has_value(),
          "a whole request with a small body is complete");
  const orvane::Request& request = *parsed.request;

  limiterNow += clockStep;
  const bool lockedOut = limiter().locked(peer);
  const orvane::Response response = orvane::respond(*framed.request, limiter(), peer);
  const JsonObject responseBody = checkWellFormed(response, orvane::serializeResponse(response));
  checkOutcome(routeIndex, credentialIndex == 0 && !lockedOut, request, response, responseBody);
  require(limiter().size() <= rememberedPeers, "the limiter forgets the oldest peers");

  std::error_code ignored;
  const std::uintmax_t historyBytes = std::filesystem::file_size(orvane::historyFile(), ignored);
  if (!ignored && historyBytes > maxHistoryBytes)
    std::filesystem::remove(orvane::historyFile(), ignored);
  return 0;
}
