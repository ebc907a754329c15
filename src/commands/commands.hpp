#pragma once
// The commands, one free function each, grouped by the file that
// owns them. UI-thread commands return their JSON answer; task commands are
// coroutines on the task runtime. Both fail by throwing CommandError.
#include <boost/asio/awaitable.hpp>

#include "args.hpp"
#include "base/app.hpp"

namespace narrafon {

// chunking.cpp
json chunk_text(App& app, const json& args);

// generation.cpp
boost::asio::awaitable<json> generate_audio(App& app, json args);
json cancel_generation(App& app, const json& args);

// synthesize.cpp
json concat_audio(App& app, const json& args);
json export_audio(App& app, const json& args);
json copy_file(App& app, const json& args);
json cleanup_chunks(App& app, const json& args);

// subtitles.cpp
json export_subtitles(App& app, const json& args);

// cache.cpp
json cache_size(App& app, const json& args);
json clear_cache(App& app, const json& args);
json prune_cache(App& app, const json& args);

// network.cpp
boost::asio::awaitable<json> check_connectivity(App& app, json args);

// voices.cpp
boost::asio::awaitable<json> list_voices(App& app, json args);
boost::asio::awaitable<json> refresh_voices(App& app, json args);
boost::asio::awaitable<json> preview_voice(App& app, json args);

// engine_settings.cpp
json get_engine_settings(App& app, const json& args);
json set_engine_settings(App& app, const json& args);

// podcast.cpp
boost::asio::awaitable<json> generate_podcast(App& app, json args);
boost::asio::awaitable<json> run_podcast(App& app, json args);

// voice_reach.cpp
boost::asio::awaitable<json> voice_reach(App& app, json args);

// voiceover.cpp
boost::asio::awaitable<json> run_voiceover(App& app, json args);

// jobs.cpp
json cancel_job(App& app, const json& args);
json list_jobs(App& app, const json& args);
// A finished job in the recent list; a failure there never fails the job.
void list_among_recent(App& app, const char* kind, const json& name, const json& voices,
                       const json& output_path, const json& saved_path);

// script.cpp
json parse_podcast_script(App& app, const json& args);
json spoken_script(App& app, const json& args);

// places.cpp
json home_folder(App& app, const json& args);
json inspect_path(App& app, const json& args);

// recent.cpp
json list_recent(App& app, const json& args);
json add_recent(App& app, const json& args);
json remove_recent(App& app, const json& args);
json set_recent_saved_path(App& app, const json& args);

// documents.cpp
boost::asio::awaitable<json> import_document(App& app, json args);
// estimate_speech.cpp
json estimate_speech(App& app, const json& args);
// lexicon.cpp
json list_lexicon(App& app, const json& args);
json save_lexicon_entry(App& app, const json& args);
json remove_lexicon_entry(App& app, const json& args);
json import_lexicon(App& app, const json& args);
json export_lexicon(App& app, const json& args);

}  // namespace narrafon
