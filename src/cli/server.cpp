#include "cli/server.hpp"

#include <boost/asio/co_spawn.hpp>

#include "cli/http_listener.hpp"
#include "cli/server_state.hpp"

namespace narrafon {

WebServer::WebServer(ServerOptions options) : state_(std::make_unique<ServerState>(options)) {}
WebServer::~WebServer() = default;

std::uint16_t WebServer::port() const { return state_->port; }
const std::string& WebServer::token() const { return state_->token; }
std::string WebServer::origin() const { return state_->origin; }
std::string WebServer::address() const { return state_->origin + "/?token=" + state_->token; }
EventSink& WebServer::events() { return state_->hub; }

void WebServer::run() {
  asio::co_spawn(state_->io, http_listener(*state_), [](std::exception_ptr) {});
  state_->io.run();
}

void WebServer::stop() { state_->io.stop(); }

}  // namespace narrafon
