/*
 * Looks a command up by name, runs it and hands its outcome to the caller's callback as a Reply.
 * Short commands run on the calling thread, while those that may wait become coroutines on the
 * application's executor. On both paths a standard exception from the command becomes the reply's
 * error text.
 */
#include "lib.hpp"

#include <unistd.h>

#include <array>
#include <limits>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/commands.hpp"

namespace narrafon {

// Each entry fills exactly one of the two function slots, ui first and task second, and dispatch
// picks its path by which one is set. The table is built on first use and not changed afterwards,
// so the pointers find_command returns stay valid.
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
      {"set_recent_saved_path", set_recent_saved_path, nullptr},
      {"get_engine_settings", get_engine_settings, nullptr},
      {"set_engine_settings", set_engine_settings, nullptr},
      {"run_voiceover", nullptr, run_voiceover},
      {"run_podcast", nullptr, run_podcast},
      {"cancel_job", cancel_job, nullptr},
      {"list_jobs", list_jobs, nullptr},
      {"parse_podcast_script", parse_podcast_script, nullptr},
      {"spoken_script", spoken_script, nullptr},
      {"import_document", nullptr, import_document},
      {"estimate_speech", estimate_speech, nullptr},
      {"list_lexicon", list_lexicon, nullptr},
      {"save_lexicon_entry", save_lexicon_entry, nullptr},
      {"remove_lexicon_entry", remove_lexicon_entry, nullptr},
      {"import_lexicon", import_lexicon, nullptr},
      {"export_lexicon", export_lexicon, nullptr},
      {"refresh_voices", nullptr, refresh_voices},
      {"voice_reach", nullptr, voice_reach},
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
  // The callback is called outside the try block, so an exception it throws is not mistaken for a
  // failure of the command and answered a second time.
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
  // dispatch returns before the task finishes, so the arguments are moved into the closure. The
  // application is held by reference and must outlive the task.
  boost::asio::co_spawn(
      app.executor,
      [&app, task, args = std::move(args)]() mutable
          -> boost::asio::awaitable<json> {
        // The closure is mutable so that the arguments can be moved out of it here instead of
        // copied.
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


}  // namespace narrafon
