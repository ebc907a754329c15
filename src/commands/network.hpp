#pragma once
// Whether the online speech service answers at all.
#include <string>

#include <boost/asio/awaitable.hpp>

namespace narrafon {

// The host the speech engine talks to.
inline constexpr const char* kProbeUrl = "https://speech.platform.bing.com/";

// One GET of `url`: true as soon as any HTTP response head arrives, false
// on every failure or after 6 seconds. The request runs on a thread of its
// own, so the awaiting task holds none of the pool's.
boost::asio::awaitable<bool> probe_url(std::string url);

}  // namespace narrafon
