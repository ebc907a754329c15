#include "jobs/voiceover.hpp"

#include <unistd.h>

#include <cmath>

#include "base/file_bytes.hpp"
#include "base/file_names.hpp"
#include "base/trim.hpp"
#include "base/workdir.hpp"
#include "jobs/chapter_files.hpp"
#include "jobs/job_folder.hpp"
#include "jobs/outputs.hpp"
#include "jobs/pieces.hpp"
#include "jobs/progress.hpp"
#include "jobs/spoken_plan.hpp"
#include "media/id3.hpp"
#include "media/join.hpp"
#include "media/loudness_record.hpp"
#include "media/silence.hpp"
#include "media/subtitles.hpp"
#include "media/written_words.hpp"
#include "platform/paths.hpp"
#include "script/chunking.hpp"
#include "script/lexicon_cache.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

json finite_or_null(double v) { return std::isfinite(v) ? json(std::round(v * 100) / 100) : json(nullptr); }

// What the finished panel and the summary can say about the level.
json loudness_json(LoudnessTarget target, const Levelling& level) {
  json out = json::object();
  out["target"] = std::string(loudness_target_name(target));
  out["steps"] = level.steps;
  out["lufs"] = finite_or_null(level.integrated_after);
  out["truePeak"] = finite_or_null(level.true_peak_after);
  out["peakLimited"] = level.peak_limited;
  out["error"] = level.error.empty() ? json(nullptr) : json(level.error);
  return out;
}

std::optional<std::string> record_text(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json record_json(const ChunkJob& job, const SpokenPlan& plan, std::uint32_t paragraph_pause_ms,
                 const VoiceoverDelivery& d, const JobTags& tags, const fs::path& dir) {
  json out = json::object();
  out["kind"] = "voiceover";
  plan_to_json(plan, out);
  // What the script is compared against on a resume; absent means none.
  if (paragraph_pause_ms > 0) out["paragraphPauseMs"] = paragraph_pause_ms;
  out["voice"] = job.voice;
  out["rate"] = job.rate;
  out["pitch"] = job.pitch;
  out["volume"] = job.volume;
  out["output"] = optional_text(d.output);
  out["srt"] = optional_text(d.srt);
  out["vtt"] = optional_text(d.vtt);
  out["force"] = d.force;
  out["keepChunks"] = d.keep_chunks;
  out["saveFolder"] = optional_text(d.save_folder);
  if (d.loudness) out["loudness"] = std::string(loudness_target_name(*d.loudness));
  out["splitChapters"] = d.split_chapters;
  tags_to_record(tags, dir, out);
  return out;
}

// The record's job, or CommandError("... damaged ...").
void read_record(const json& r, const fs::path& dir, ChunkJob& job, SpokenPlan& plan,
                 std::uint32_t& paragraph_pause_ms, VoiceoverDelivery& d, JobTags& tags) {
  try {
    plan = plan_from_json(r);
    job.chunks = plan.spoken;
    paragraph_pause_ms = r.value("paragraphPauseMs", 0u);
    job.voice = r.at("voice").get<std::string>();
    job.rate = r.at("rate").get<std::string>();
    job.pitch = r.at("pitch").get<std::string>();
    job.volume = r.at("volume").get<std::string>();
    d.output = record_text(r, "output");
    d.srt = record_text(r, "srt");
    d.vtt = record_text(r, "vtt");
    d.force = r.value("force", false);
    d.keep_chunks = r.value("keepChunks", false);
    d.save_folder = record_text(r, "saveFolder");
    // Absent in records written before levelling existed: the setting applies.
    if (auto name = record_text(r, "loudness")) d.loudness = parse_loudness_target(*name);
    d.split_chapters = r.value("splitChapters", false);
    tags = tags_from_record(r, dir);
  } catch (const json::exception&) {
    throw CommandError(path_text(dir) + "/" + kJobRecordName +
                       " is damaged; the job cannot be resumed.");
  }
}

void refuse_change(const std::optional<std::string>& given, const std::string& recorded,
                   const char* what) {
  if (given && *given != recorded)
    throw CommandError(std::string("This job was started with ") + what + " " + recorded +
                       ", not " + *given + "; start a new job without --resume to change it.");
}

std::string written_timings(const std::vector<Word>& words) {
  json out = json::array();
  for (const auto& w : words) out.push_back(json{{"offset", w.offset}, {"duration", w.duration}, {"text", w.text}});
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Puts the silences of the plan between the spoken chunks and points the
// subtitles at timings written with the script's words. A plan with neither
// leaves `spoken` as it is. Each silence has an empty timing file, so the
// subtitles after it move on by its length. `programme` gets every piece in
// order, the silences marked, for measuring the join.
void arrange_pieces(const SpokenPlan& plan, const fs::path& dir, ChunksOutcome& spoken,
                    std::vector<std::string>& made, std::vector<std::size_t>& first_piece,
                    std::vector<ProgrammePiece>& programme) {
  const std::size_t n = spoken.chunk_paths.size();
  first_piece.clear();
  programme.clear();
  if (plan.pauses.empty() && plan.written.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      first_piece.push_back(i);
      programme.push_back({spoken.chunk_paths[i], false});
    }
    return;
  }
  std::vector<std::string> chunks, subs, originals;
  auto add_pause = [&](std::size_t at) {
    if (plan.pauses.empty() || plan.pauses[at] == 0) return;
    const fs::path mp3 = dir / numbered_name("pause_", at, ".mp3");
    const fs::path timings = dir / numbered_name("pause_", at, ".json");
    write_silence(mp3, plan.pauses[at]);
    if (auto why = write_file_atomically(timings, "[]"); !why.empty())
      throw CommandError("failed to write " + path_text(timings) + ": " + why);
    made.push_back(path_text(mp3));
    made.push_back(path_text(timings));
    chunks.push_back(path_text(mp3));
    subs.push_back(path_text(timings));
    programme.push_back({mp3, true});
  };
  for (std::size_t i = 0; i < n; ++i) {
    // A chapter starts with the silence before its first chunk.
    first_piece.push_back(chunks.size());
    add_pause(i);
    chunks.push_back(spoken.chunk_paths[i]);
    programme.push_back({spoken.chunk_paths[i], false});
    const fs::path timings = dir / numbered_name("chunk_", i, ".json");
    std::error_code ec;
    if (!fs::exists(timings, ec)) continue;
    if (plan.written.empty() || plan.replaced[i].empty()) {
      subs.push_back(path_text(timings));
      continue;
    }
    originals.push_back(path_text(timings));
    const std::vector<Word> words = parse_word_timings(read_file_bytes(timings, ec));
    const SpokenText said{plan.spoken[i], plan.replaced[i]};
    const fs::path shown = dir / numbered_name("written_", i, ".json");
    if (auto why = write_file_atomically(shown, written_timings(written_words(words, said, plan.written[i])));
        !why.empty())
      throw CommandError("failed to write " + path_text(shown) + ": " + why);
    made.push_back(path_text(shown));
    subs.push_back(path_text(shown));
  }
  if (n == plan.spoken.size()) add_pause(n);
  made.insert(made.end(), originals.begin(), originals.end());
  spoken.chunk_paths = std::move(chunks);
  // Without the engine's timings the silences alone make no subtitles.
  if (!spoken.sub_paths.empty()) spoken.sub_paths = std::move(subs);
}

// The plan of a script or of a book's chapters, as a new job makes it and a
// resume compares it.
SpokenPlan plan_text(const std::optional<std::string>& script,
                     const std::optional<std::vector<ChapterText>>& chapters, bool chapter_marks,
                     std::uint32_t paragraph_pause_ms) {
  if (chapters) return plan_chapters(*chapters, paragraph_pause_ms);
  if (chapter_marks) {
    const std::vector<ChapterText> cut = script_chapters(*script);
    if (!cut.empty()) return plan_chapters(cut, paragraph_pause_ms);
  }
  return plan_script(*script, paragraph_pause_ms);
}

}  // namespace

void refuse_nul(std::string_view text, const std::string& what) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return;
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  // The engine takes text as a program argument, which ends at a NUL: it
  // would fail every attempt, and a resume could never succeed.
  throw CommandError(what + " holds a NUL character at line " + std::to_string(line) + ", column " +
                     std::to_string(column) + "; remove it and try again.");
}

json to_json(const ChunksOutcome& o) {
  json result = json::object();
  result["jobDir"] = o.job_dir;
  result["outputPath"] = o.output_path;
  result["chunkPaths"] = o.chunk_paths;
  result["subPaths"] = o.sub_paths;
  result["completed"] = o.completed;
  result["total"] = o.total;
  result["cancelled"] = o.cancelled;
  result["failed"] = o.failed;
  result["error"] = optional_text(o.error);
  // Lets the page say when a voice-over was spoken by the offline voices.
  result["voiceSource"] = optional_text(o.voice_source);
  return result;
}

fs::path voiceover_folder(const std::optional<std::string>& job_dir) {
  return make_job_folder("jobs", job_dir);
}

boost::asio::awaitable<ChunksOutcome> speak_chunks(App& app, const ChunkJob& job, const fs::path& dir,
                                                   const GenerationState::Flag& cancel,
                                                   std::size_t workers) {
  // A resumed job's folder may hold what a killed engine or host left.
  sweep_stale_working_files(dir);
  ChunksOutcome out;
  out.job_dir = path_text(dir);
  out.output_path = path_text(dir / "output.mp3");
  out.total = job.chunks.size();
  std::vector<Piece> pieces;
  pieces.reserve(job.chunks.size());
  for (std::size_t i = 0; i < job.chunks.size(); ++i)
    pieces.push_back({job.chunks[i], job.voice, job.rate, job.pitch, job.volume,
                      dir / numbered_name("chunk_", i, ".mp3"),
                      dir / numbered_name("chunk_", i, ".json")});
  const PiecesOutcome run =
      co_await run_pieces(app, pieces, cancel, dir, workers, [&](std::size_t, std::size_t completed) {
        emit_progress(app, "generation-progress", completed, out.total, out.job_dir);
      });
  // The files in order, up to the first piece missing: what a join of the
  // pieces spoken so far can use. Later ones stay on disk for a resume.
  for (std::size_t i = 0; i < run.finished; ++i) {
    out.chunk_paths.push_back(path_text(pieces[i].mp3));
    std::error_code ec;
    if (fs::exists(pieces[i].subs, ec)) out.sub_paths.push_back(path_text(pieces[i].subs));
  }
  out.completed = run.completed;
  out.cancelled = run.cancelled;
  if (run.failed) {
    out.failed = true;
    out.error = "Chunk " + std::to_string(*run.failed + 1) + " failed: " + run.error;
  }
  out.voice_source = folder_voice_source(dir);
  co_return out;
}

boost::asio::awaitable<json> run_voiceover_job(App& app, VoiceoverRequest request) {
  ChunkJob job;
  SpokenPlan plan;
  std::uint32_t paragraph_pause_ms = 0;
  VoiceoverDelivery& d = request.delivery;
  const bool resuming = request.job_dir && !trim_white_space(*request.job_dir).empty();
  fs::path dir;
  std::optional<RunningJob> running;
  JobTags tags;

  if (resuming) {
    dir = *request.job_dir;
    if (request.job_dir->find('\0') != std::string::npos)
      throw CommandError("The job folder name holds a NUL character.");
    json record = read_job_record(dir, "voiceover");
    running.emplace(app, dir);
    VoiceoverDelivery recorded;
    read_record(record, dir, job, plan, paragraph_pause_ms, recorded, tags);
    auto same_script = [&] {
      SpokenPlan again;
      try {
        again = plan_text(request.script, request.chapters, !plan.chapter_starts.empty(), paragraph_pause_ms);
      } catch (const CommandError&) {
        return false;
      }
      if (again.chapter_titles != plan.chapter_titles || again.chapter_starts != plan.chapter_starts) return false;
      if (again.spoken.size() != job.chunks.size() || again.pauses != plan.pauses) return false;
      for (std::size_t i = 0; i < job.chunks.size(); ++i)
        if (again.spoken[i] != written_chunk(plan, i)) return false;
      return true;
    };
    if ((request.script || request.chapters) && !same_script())
      throw CommandError("The script differs from the one job " + path_text(dir) +
                         " was started with; run without --resume to start a new job.");
    refuse_change(request.voice, job.voice, "the voice");
    refuse_change(request.rate, job.rate, "--rate");
    refuse_change(request.pitch, job.pitch, "--pitch");
    refuse_change(request.volume, job.volume, "--volume");
    recorded.force = recorded.force || d.force;
    recorded.keep_chunks = recorded.keep_chunks || d.keep_chunks;
    if (request.outputs_given) {
      recorded.output = d.output;
      recorded.srt = d.srt;
      recorded.vtt = d.vtt;
    }
    recorded.inputs = d.inputs;
    if (d.save_folder) recorded.save_folder = d.save_folder;
    // Levelling only touches the joined file, so a resume may change it.
    if (d.loudness) recorded.loudness = d.loudness;
    // So may the tags be left off, or put back, as long as they are not
    // changed.
    if (request.write_tags) tags.write = *request.write_tags;
    d = recorded;
  } else {
    if (!request.script && !request.chapters) throw CommandError("There is no text to generate.");
    if (request.script && request.chapters) throw CommandError("Give either a script or chapters, not both.");
    if (request.script) refuse_nul(*request.script, "The script");
    if (request.chapters) {
      if (request.chapters->empty()) throw CommandError("There is no text to generate.");
      for (std::size_t k = 0; k < request.chapters->size(); ++k) {
        refuse_nul((*request.chapters)[k].title, "The title of chapter " + std::to_string(k + 1));
        refuse_nul((*request.chapters)[k].text, "Chapter " + std::to_string(k + 1));
      }
    }
    job.voice = request.voice.value_or("");
    job.rate = request.rate.value_or("+0%");
    job.pitch = request.pitch.value_or("+0Hz");
    job.volume = request.volume.value_or("+0%");
    paragraph_pause_ms = request.paragraph_pause_ms.value_or(request.configured_paragraph_pause_ms);
    // Bad pause marks and dictionary entries are refused here, before any
    // folder is made or engine run.
    plan = plan_text(request.script, request.chapters,
                     request.chapter_marks.value_or(request.configured_chapter_marks), paragraph_pause_ms);
    if (plan.spoken.empty()) throw CommandError("There is no text to generate.");
    if (trim_white_space(job.voice).empty()) throw CommandError("No voice selected.");
    if (!request.lexicon.empty()) apply_plan_lexicon(plan, *shared_prepared_lexicon(request.lexicon, job.voice));
    job.chunks = plan.spoken;
    d.split_chapters = d.split_chapters && !plan.chapter_starts.empty();
    // A bad cover is refused here too, before any folder or engine run.
    tags = resolve_tags(request.tags, request.write_tags.value_or(request.configured_write_tags),
                        file_stem_from_text(written_chunk(plan, 0), "voiceover"), voice_locale(job.voice));
  }

  if (!d.loudness) d.loudness = request.configured_loudness;

  // The outputs are checked before any folder is made or engine run.
  OutputSet outputs;
  fs::path tmp_mp3, tmp_srt, tmp_vtt;
  const bool split = d.split_chapters && !plan.chapter_starts.empty();
  std::vector<ChapterPlace> chapter_files;
  if (d.output) {
    std::vector<fs::path> inputs(d.inputs.begin(), d.inputs.end());
    tmp_mp3 = outputs.add(*d.output, d.force, inputs);
    if (d.srt) tmp_srt = outputs.add(*d.srt, d.force, inputs);
    if (d.vtt) tmp_vtt = outputs.add(*d.vtt, d.force, inputs);
    // The chapter files and their playlist are outputs like the MP3.
    if (split) chapter_files = chapter_places(plan.chapter_titles, d.output, {});
    for (auto& place : chapter_files) place.write_path = outputs.add(place.final_path, d.force, inputs);
  }

  if (!resuming) {
    dir = voiceover_folder(std::nullopt);
    running.emplace(app, dir);
  }
  if (split && !d.output) chapter_files = chapter_places(plan.chapter_titles, std::nullopt, dir);
  if (resuming)
    write_job_record(dir, record_json(job, plan, paragraph_pause_ms, d, tags, dir));
  else
    record_new_job(dir, [&] { write_job_record(dir, record_json(job, plan, paragraph_pause_ms, d, tags, dir)); });
  const std::string dir_text = path_text(dir);
  emit_job_state(app, "voiceover", dir_text, "generating", 0, job.chunks.size());

  ChunksOutcome spoken = co_await speak_chunks(app, job, dir, running->cancel(), request.workers);

  json result = json::object();
  result["jobDir"] = dir_text;
  result["outputPath"] = nullptr;
  result["srtPath"] = nullptr;
  result["vttPath"] = nullptr;
  result["subtitlesNote"] = nullptr;
  result["savedFolder"] = nullptr;
  result["saveError"] = nullptr;
  result["voice"] = job.voice;
  result["completed"] = spoken.completed;
  result["total"] = spoken.total;
  result["cancelled"] = spoken.cancelled;
  result["failed"] = spoken.failed;
  result["error"] = optional_text(spoken.error);
  result["voiceSource"] = optional_text(spoken.voice_source);
  result["durationMs"] = 0;
  result["bytes"] = 0;
  result["keptChunks"] = d.keep_chunks;
  // What a save dialog proposes: the title of the job's tag, which is the
  // book's or else the script's first words (its first chunk starts with
  // them, and a resumed job has only its chunks).
  result["suggestedName"] = file_stem_from_text(
      !tags.title.empty() ? tags.title : job.chunks.empty() ? "" : written_chunk(plan, 0), "voiceover");
  result["chapters"] = json::array();
  result["chapterFiles"] = json::array();
  result["playlistPath"] = nullptr;
  auto stop = [&](const char* state) {
    emit_job_state(app, "voiceover", dir_text, state, spoken.completed, spoken.total);
    return result;
  };
  if (spoken.cancelled) co_return stop("cancelled");
  if (spoken.failed) co_return stop("failed");

  emit_job_state(app, "voiceover", dir_text, "joining", spoken.completed, spoken.total);
  // Pauses and the script's own words go in beside the spoken chunks; the
  // files made for them are the job's and go with its chunks.
  std::vector<std::string> made;
  std::vector<std::size_t> first_piece;
  std::vector<ProgrammePiece> programme;
  try {
    arrange_pieces(plan, dir, spoken, made, first_piece, programme);
  } catch (const CommandError& e) {
    result["failed"] = true;
    result["error"] = e.what();
    co_return stop("failed");
  }
  const bool to_files = d.output.has_value();
  const std::string joined = to_files ? path_text(tmp_mp3) : spoken.output_path;
  try {
    join_audio(spoken.chunk_paths, joined, false);
  } catch (const CommandError& e) {
    result["failed"] = true;
    result["error"] = e.what();
    co_return stop("failed");
  }

  // Levelled after the join, never in the chunks: a resume finds them as
  // the engine spoke them and levels the same join the same way. The gain
  // steps keep every frame, so the subtitles below come out as without.
  // Measured from the pieces: what the engine recorded of its chunks, and
  // silence for the pauses, so only chunks without a record are decoded.
  const Levelling level = level_joined_file(joined, programme, *d.loudness);
  result["loudness"] = loudness_json(*d.loudness, level);

  // Subtitles: the Studio's two files beside the joined one; the command
  // line's as asked. Either failing leaves the voice-over good without them.
  struct Wanted {
    const char* format;
    std::optional<std::string> final_path;
    std::string write_path;
    const char* key;
  };
  std::vector<Wanted> wanted;
  if (to_files) {
    if (d.srt) wanted.push_back({"srt", d.srt, path_text(tmp_srt), "srtPath"});
    if (d.vtt) wanted.push_back({"vtt", d.vtt, path_text(tmp_vtt), "vttPath"});
  } else {
    const std::string srt = path_text(dir / "output.srt"), vtt = path_text(dir / "output.vtt");
    wanted.push_back({"srt", srt, srt, "srtPath"});
    wanted.push_back({"vtt", vtt, vtt, "vttPath"});
  }
  bool all_subtitles = !wanted.empty();
  for (const auto& w : wanted) {
    std::string why;
    if (spoken.sub_paths.empty()) {
      why = "no subtitles: the engine gave no word timings";
    } else {
      try {
        write_subtitles(spoken.sub_paths, spoken.chunk_paths, w.format, w.write_path);
      } catch (const CommandError& e) {
        why = std::string("subtitles not written: ") + e.what();
      }
    }
    if (why.empty() && to_files) {
      result[w.key] = *w.final_path;
    } else if (why.empty()) {
      continue;
    } else {
      all_subtitles = false;
      result["subtitlesNote"] = why;
      if (to_files) outputs.drop(*w.final_path);
    }
  }
  if (!to_files && all_subtitles) {
    result["srtPath"] = wanted[0].write_path;
    result["vttPath"] = wanted[1].write_path;
  }

  std::error_code ec;
  const std::string audio = read_file_bytes(joined, ec);
  if (ec) {
    result["failed"] = true;
    result["error"] = "failed to read " + joined + ": " + os_error(ec);
    co_return stop("failed");
  }
  // Measured before any tag goes in front: the frames alone are the time line.
  result["durationMs"] = mp3_duration_ms(audio);
  result["bytes"] = audio.size();

  // The chapters on the joined audio's own time line: the join is the
  // pieces' bytes one after another, and levelling kept every frame's size.
  std::vector<ChapterMark> marks;
  std::vector<std::size_t> chapter_bytes;
  if (!plan.chapter_starts.empty()) {
    chapter_bytes = chapter_byte_offsets(spoken.chunk_paths, first_piece, plan.chapter_starts, audio.size());
    marks = chapter_marks(audio, chapter_bytes, plan.chapter_titles);
    for (const auto& m : marks)
      result["chapters"].push_back(json{{"title", m.title},
                                        {"startMs", std::llround(m.start_ms)},
                                        {"endMs", std::llround(m.end_ms)}});
  }
  try {
    if (tags.write) {
      put_tag_in_front(joined, audio_tags(tags, marks), audio);
      result["bytes"] = static_cast<std::size_t>(fs::file_size(joined, ec));
    }
    if (!chapter_files.empty()) {
      write_chapter_files(audio, chapter_bytes, marks, tags, chapter_files);
      for (std::size_t k = 0; k < marks.size(); ++k) result["chapterFiles"].push_back(path_text(chapter_files[k].final_path));
      result["playlistPath"] = path_text(chapter_files.back().final_path);
    }
  } catch (const std::exception& e) {
    result["failed"] = true;
    result["error"] = e.what();
    co_return stop("failed");
  }

  emit_job_state(app, "voiceover", dir_text, "saving", spoken.completed, spoken.total);
  if (to_files) {
    try {
      outputs.commit();
    } catch (const CommandError& e) {
      result["failed"] = true;
      result["error"] = e.what();
      co_return stop("failed");
    }
    result["outputPath"] = *d.output;
  } else {
    result["outputPath"] = spoken.output_path;
    if (d.save_folder && !d.save_folder->empty()) {
      try {
        const ExportedAudio saved =
            export_audio_folder(*d.save_folder, spoken.output_path, spoken.chunk_paths, d.keep_chunks);
        result["savedFolder"] = saved.folder;
        // Kept chunks, saved with it, still join to the saved voice-over.
        if (d.keep_chunks)
          for (const auto& p : spoken.chunk_paths)
            if (auto why = apply_gain_steps_file(fs::path(saved.folder) / "chunks" / fs::path(p).filename(), level.steps);
                !why.empty())
              throw CommandError(why);
        for (const auto& place : chapter_files)
          save_file_copy(path_text(place.write_path), path_text(fs::path(saved.folder) / place.file));
        if (all_subtitles) {
          try {
            save_file_copy(wanted[0].write_path, path_text(fs::path(saved.folder) / "voiceover.srt"));
            save_file_copy(wanted[1].write_path, path_text(fs::path(saved.folder) / "voiceover.vtt"));
          } catch (const CommandError&) {
            // the saved voice-over stands on its own
          }
        }
      } catch (const CommandError& e) {
        result["saveError"] = std::string("Auto-save failed: ") + e.what();
      }
    }
  }

  if (!d.keep_chunks) {
    for (const auto& p : spoken.chunk_paths) {
      remove_file_quietly(p);
      remove_file_quietly(path_text(loudness_record_path(p)));
    }
    for (const auto& p : spoken.sub_paths) remove_file_quietly(p);
    for (const auto& p : made) remove_file_quietly(p);
  }
  remove_job_record(dir);
  remove_tag_files(dir);
  if (to_files && !d.keep_chunks) {
    // Nothing of the job is left for the cache to keep.
    ::unlink((dir / ".voice-source").c_str());
    running.reset();
    ::rmdir(dir.c_str());
  }
  co_return stop("done");
}

}  // namespace narrafon
