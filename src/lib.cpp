#include "lib.hpp"

#include <unistd.h>

#include <array>
#include <limits>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/commands.hpp"

namespace narrafon {

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = {
      {"chunk_text", chunk_text, nullptr},
      {"generate_audio", nullptr, generate_audio},
      {"cancel_generation", cancel_generation, nullptr},
      {"concat_audio", concat_audio, nullptr},
      {"export_audio", export_audio, nullptr},
      {"copy_file", copy_file, nullptr},
      {"cleanup_chunks", cleanup_chunks, nullptr},
      {"export_subtitles", export_subtitles, nullptr},
      {"cache_size", cache_size, nullptr},
      {"clear_cache", clear_cache, nullptr},
      {"prune_cache", prune_cache, nullptr},
      {"check_connectivity", nullptr, check_connectivity},
      {"list_voices", nullptr, list_voices},
      {"preview_voice", nullptr, preview_voice},
      {"generate_podcast", nullptr, generate_podcast},
      {"home_folder", home_folder, nullptr},
      {"inspect_path", inspect_path, nullptr},
      {"list_recent", list_recent, nullptr},
      {"add_recent", add_recent, nullptr},
      {"remove_recent", remove_recent, nullptr},
      {"get_engine_settings", get_engine_settings, nullptr},
      {"set_engine_settings", set_engine_settings, nullptr},
  };
  return table;
}

const CommandEntry* find_command(const std::string& name) {
  for (const auto& entry : command_table())
    if (name == entry.name) return &entry;
  return nullptr;
}

void dispatch(App& app, const std::string& name, json args,
              std::function<void(Reply)> done) {
  const CommandEntry* entry = find_command(name);
  if (!entry) {
    done(Reply{false, nullptr, "Command " + name + " not found"});
    return;
  }
  if (entry->ui) {
    Reply reply;
    try {
      reply.value = entry->ui(app, args);
      reply.ok = true;
    } catch (const std::exception& e) {
      reply.error = e.what();
    }
    done(std::move(reply));
    return;
  }
  auto task = entry->task;
  boost::asio::co_spawn(
      app.executor,
      [&app, task, args = std::move(args)]() mutable
          -> boost::asio::awaitable<json> {
        co_return co_await task(app, std::move(args));
      },
      [done = std::move(done)](std::exception_ptr ep, json value) {
        Reply reply;
        if (ep) {
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            reply.error = e.what();
          } catch (...) {
            reply.error = "unknown failure";
          }
        } else {
          reply.ok = true;
          reply.value = std::move(value);
        }
        done(std::move(reply));
      });
}

// ---- argument decoding -------------------------------------------------

namespace {

// The decoder's wording for what it found instead of the expected type.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void wrong_type(const char* cmd, const char* key, const json& v,
                             const char* expected) {
  throw CommandError(invalid_args(
      cmd, key, "invalid type: " + describe(v) + ", expected " + expected));
}

[[noreturn]] void missing(const char* cmd, const char* key) {
  throw CommandError(invalid_args(cmd, key,
                                  std::string("command ") + cmd +
                                      " missing required key " + key));
}

// nullptr when the member is absent (or args is no object at all).
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string invalid_args(const char* cmd, const char* key,
                         const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + cmd +
         "`: " + reason;
}

const std::string& arg_string(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_string()) wrong_type(cmd, key, *v, "a string");
  return v->get_ref<const std::string&>();
}

std::optional<std::string> arg_opt_string(const json& args, const char* cmd,
                                          const char* key) {
  const json* v = member(args, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(cmd, key, *v, "a string");
  return v->get<std::string>();
}

bool arg_bool(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_boolean()) wrong_type(cmd, key, *v, "a boolean");
  return v->get<bool>();
}

std::vector<std::string> arg_strings(const json& args, const char* cmd,
                                     const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_array()) wrong_type(cmd, key, *v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) wrong_type(cmd, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> arg_opt_strings(const json& args,
                                                        const char* cmd,
                                                        const char* key) {
  const json* v = member(args, key);
  if (!v || v->is_null()) return std::nullopt;
  return arg_strings(args, cmd, key);
}

std::uint64_t arg_u64(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    // The parser only stores negatives as signed.
    throw CommandError(invalid_args(
        cmd, key, "invalid value: integer `" + v->dump() + "`, expected u64"));
  }
  wrong_type(cmd, key, *v, "u64");
}

const json& arg_object(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_object()) wrong_type(cmd, key, *v, "a map");
  return *v;
}

std::filesystem::path locate_engine() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    throw CommandError("failed to locate tts_engine sidecar: " + ec.message());
  return self.parent_path() / "tts_engine";
}

}  // namespace narrafon
