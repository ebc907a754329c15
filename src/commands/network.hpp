#pragma once
// Whether the online speech service answers at all.
#include <string>

#include <boost/asio/awaitable.hpp>

namespace narrafon {

// The host the speech engine talks to unless its settings name another.
inline constexpr const char* kProbeUrl = "https://speech.platform.bing.com/";

// The address to probe for a speech endpoint setting ("wss://host[:port]/…",
// or "ws://…" for this machine only, as the engine accepts them): the same
// host and port over https (http for ws), path "/". Anything else, the
// empty setting included, gives kProbeUrl.
std::string probe_url_for_endpoint(const std::string& endpoint);

// The speech endpoint as the engine will read it: NARRAFON_SPEECH_ENDPOINT
// when set, else the "endpoint" member of <data root>/engine.json, else "".
std::string configured_speech_endpoint();

// One GET of `url`: true as soon as any HTTP response head arrives, false
// on every failure or after 6 seconds. The request runs on a thread of its
// own, so the awaiting task holds none of the pool's.
boost::asio::awaitable<bool> probe_url(std::string url);

}  // namespace narrafon
