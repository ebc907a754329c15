#include "jobs/podcast.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/file_names.hpp"
#include "base/file_bytes.hpp"
#include "base/trim.hpp"
#include "base/workdir.hpp"
#include "jobs/job_folder.hpp"
#include "jobs/outputs.hpp"
#include "jobs/pieces.hpp"
#include "jobs/progress.hpp"
#include "jobs/spoken_plan.hpp"
#include "jobs/voiceover.hpp"
#include "media/join.hpp"
#include "media/loudness_record.hpp"
#include "media/silence.hpp"
#include "media/subtitles.hpp"
#include "platform/paths.hpp"
#include "script/lexicon_cache.hpp"

namespace narrafon {
namespace fs = std::filesystem;

namespace {

std::string signed_text(std::int64_t value, const char* unit) {
  std::string out = value >= 0 ? "+" : "";
  out += std::to_string(value);
  out += unit;
  return out;
}

// Speed factor to the engine's percentage, in single precision like the
// page's value: halves away from zero, no number gives 0, clamped to 32 bits.
std::int32_t rate_percent(float speed) {
  const float offset = speed - 1.0f;
  const float percent = std::round(offset * 100.0f);
  if (std::isnan(percent)) return 0;
  if (percent >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (percent <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(percent);
}

json result_json(const fs::path& dir, const fs::path& output, const std::vector<std::string>& segments,
                 std::size_t completed, std::size_t total, bool cancelled,
                 const std::optional<std::string>& error) {
  json result = json::object();
  result["jobDir"] = path_text(dir);
  result["outputPath"] = path_text(output);
  result["segmentPaths"] = segments;
  result["completed"] = completed;
  result["total"] = total;
  result["cancelled"] = cancelled;
  result["failed"] = error.has_value();
  result["error"] = error ? json(*error) : json(nullptr);
  return result;
}

json finite_or_null(double v) { return std::isfinite(v) ? json(std::round(v * 100) / 100) : json(nullptr); }

struct SpeakerSteps {
  std::vector<int> segment_steps;  // empty: every segment as spoken
  json summary;
};

// Each character's lines are measured together and all stepped alike, so
// within one voice nothing changes but its level; the common level is the
// target's, lowered to what the speaker with the least peak room reaches.
// That also brings the whole podcast to the target, as near as the steps
// and the peaks allow, with no second pass over the joined file.
SpeakerSteps plan_speaker_steps(const std::vector<fs::path>& segments,
                                const std::vector<std::uint64_t>& speaker_of_segment, LoudnessTarget target) {
  SpeakerSteps out;
  out.summary = json::object();
  out.summary["target"] = std::string(loudness_target_name(target));
  out.summary["lufs"] = nullptr;
  out.summary["speakers"] = json::array();
  out.summary["error"] = nullptr;
  if (!target_lufs(target)) return out;
  std::vector<std::uint64_t> speakers;  // character indexes, first line first
  std::vector<std::vector<fs::path>> files;
  std::vector<std::size_t> group_of_segment;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const auto at = std::find(speakers.begin(), speakers.end(), speaker_of_segment[k]);
    const std::size_t g = static_cast<std::size_t>(at - speakers.begin());
    if (at == speakers.end()) {
      speakers.push_back(speaker_of_segment[k]);
      files.emplace_back();
    }
    files[g].push_back(segments[k]);
    group_of_segment.push_back(g);
  }
  const SpeakerLevelling plan = plan_speakers(files, target);
  if (!plan.error.empty()) {
    // The podcast stands without levelling; the reason goes with it.
    out.summary["error"] = plan.error;
    return out;
  }
  out.summary["lufs"] = finite_or_null(plan.common_lufs);
  for (std::size_t g = 0; g < speakers.size(); ++g)
    out.summary["speakers"].push_back(json{{"characterIndex", speakers[g]},
                                           {"steps", plan.speakers[g].steps},
                                           {"lufs", finite_or_null(plan.speakers[g].integrated_after)},
                                           {"peakLimited", plan.speakers[g].peak_limited}});
  for (std::size_t g : group_of_segment) out.segment_steps.push_back(plan.speakers[g].steps);
  return out;
}

// Each character's voice reads with the entries of its language.
using CharacterLexicons = std::vector<std::shared_ptr<const PreparedLexicon>>;

CharacterLexicons character_lexicons(const PodcastRequest& request) {
  CharacterLexicons out;
  if (request.lexicon.empty()) return out;
  for (const auto& c : request.characters) out.push_back(shared_prepared_lexicon(request.lexicon, c.voice_id));
  return out;
}

SpokenLine line_plan(const PodcastRequest& request, const CharacterLexicons& lexicons, std::size_t i,
                     std::string_view text) {
  const std::uint64_t c = request.dialogues[i].character_index;
  return plan_line(text, c < lexicons.size() ? lexicons[c].get() : nullptr, "Line " + std::to_string(i + 1));
}

// A line spoken in parts: its parts with the silences of its marks, joined
// into the line's one segment. Written beside it and renamed, so a segment
// that exists is whole; the parts go once it does.
void assemble_line(const fs::path& dir, std::size_t line, const SpokenLine& plan,
                   const std::vector<fs::path>& parts, const fs::path& segment) {
  std::vector<std::string> files, made;
  std::vector<ProgrammePiece> programme;
  auto silence = [&](std::uint32_t ms, std::size_t k) {
    if (ms == 0) return;
    const fs::path file = dir / numbered_name("seg_", line, "-pause" + std::to_string(k) + ".mp3");
    write_silence(file, ms);
    files.push_back(path_text(file));
    made.push_back(path_text(file));
    programme.push_back({file, true});
  };
  for (std::size_t k = 0; k < plan.parts.size(); ++k) {
    silence(plan.parts[k].pause_ms, k);
    files.push_back(path_text(parts[k]));
    programme.push_back({parts[k], false});
  }
  silence(plan.trailing_ms, plan.parts.size());
  const fs::path partial = dir / numbered_name("seg_", line, ".mp3.part");
  join_audio(files, path_text(partial), false);
  std::error_code ec;
  fs::rename(partial, segment, ec);
  if (ec) throw CommandError("failed to write " + path_text(segment) + ": " + os_error(ec));
  // The parts' records become the line's, so levelling need not decode it;
  // without one it is decoded, so a failure here costs only time.
  write_joined_record(segment, programme);
  for (const auto& f : made) remove_file_quietly(f);
  for (const auto& p : parts) {
    remove_file_quietly(path_text(p));
    remove_file_quietly(path_text(loudness_record_path(p)));
  }
}

}  // namespace

void check_podcast_request(const PodcastRequest& request) {
  if (request.dialogues.empty()) throw CommandError("Add at least one dialogue line.");
  if (request.characters.empty()) throw CommandError("No characters defined.");
  // Nobody means an hour of silence between two lines; a typo must not
  // turn into gigabytes of output.
  if (request.gap_ms > kMaxGapMs) throw CommandError("Gap between lines must be at most 60000 ms.");
  for (std::size_t i = 0; i < request.dialogues.size(); ++i)
    refuse_nul(request.dialogues[i].text, "Dialogue " + std::to_string(i + 1));
  const CharacterLexicons lexicons = character_lexicons(request);
  for (std::size_t i = 0; i < request.dialogues.size(); ++i)
    if (std::string_view text = trim_white_space(request.dialogues[i].text); !text.empty())
      line_plan(request, lexicons, i, text);
}

fs::path podcast_folder(const std::optional<std::string>& job_dir) {
  return make_job_folder("podcasts", job_dir);
}

boost::asio::awaitable<json> speak_podcast(App& app, const PodcastRequest& request, const fs::path& dir,
                                           const GenerationState::Flag& cancel, std::size_t workers,
                                           LoudnessTarget loudness, bool report_loudness) {
  sweep_stale_working_files(dir);
  const fs::path output = dir / "podcast.mp3";
  const std::size_t total = request.dialogues.size();
  const std::string dir_text = path_text(dir);

  // Blank lines are passed over; the first line naming no character stops
  // the podcast there, after the lines before it are spoken.
  // A line with pause marks is spoken in parts, one piece each, which make
  // its segment once all are there. A line of marks alone says nothing and
  // is passed over like a blank one.
  struct LineSegment {
    std::size_t line = 0;
    std::size_t first_piece = 0, pieces = 0;
    SpokenLine plan;
    fs::path segment;
  };
  const CharacterLexicons lexicons = character_lexicons(request);
  std::vector<Piece> pieces;
  std::vector<std::size_t> line_of_piece;
  std::vector<LineSegment> lines;
  std::optional<std::size_t> unknown;
  for (std::size_t i = 0; i < total; ++i) {
    const PodcastDialogue& line = request.dialogues[i];
    const std::string_view text = trim_white_space(line.text);
    if (text.empty()) continue;
    if (line.character_index >= request.characters.size()) {
      unknown = i;
      break;
    }
    LineSegment seg{i, pieces.size(), 0, line_plan(request, lexicons, i, text),
                    dir / numbered_name("seg_", i, ".mp3")};
    if (seg.plan.parts.empty()) continue;
    const bool whole = seg.plan.parts.size() == 1 && seg.plan.parts[0].pause_ms == 0 && seg.plan.trailing_ms == 0;
    std::error_code ec;
    // A line in parts whose segment is there was finished by an earlier run.
    if (whole || !fs::exists(seg.segment, ec)) {
      for (std::size_t k = 0; k < seg.plan.parts.size(); ++k) {
        pieces.push_back({seg.plan.parts[k].spoken, request.characters[line.character_index].voice_id,
                          signed_text(rate_percent(line.speed), "%"), signed_text(line.pitch, "Hz"),
                          signed_text(line.volume, "%"),
                          whole ? seg.segment
                                : dir / numbered_name("seg_", i, "-part" + std::to_string(k) + ".mp3"),
                          {}});
        line_of_piece.push_back(i);
      }
      seg.pieces = seg.plan.parts.size();
    }
    lines.push_back(std::move(seg));
  }

  // Progress names the line of the last piece of as many finished pieces:
  // it only grows, whichever pieces finish first.
  const PiecesOutcome run =
      co_await run_pieces(app, pieces, cancel, dir, workers, [&](std::size_t, std::size_t completed) {
        emit_progress(app, "podcast-progress", line_of_piece[completed - 1] + 1, total, dir_text);
      });
  std::vector<std::string> segment_texts;
  std::vector<fs::path> segments;
  std::vector<std::uint64_t> speaker_of_segment;
  for (const LineSegment& seg : lines) {
    if (seg.first_piece + seg.pieces > run.finished) break;
    const bool whole = seg.pieces == 1 && pieces[seg.first_piece].mp3 == seg.segment;
    if (seg.pieces > 0 && !whole) {
      std::vector<fs::path> parts;
      for (std::size_t k = 0; k < seg.pieces; ++k) parts.push_back(pieces[seg.first_piece + k].mp3);
      assemble_line(dir, seg.line, seg.plan, parts, seg.segment);
    }
    segments.push_back(seg.segment);
    speaker_of_segment.push_back(request.dialogues[seg.line].character_index);
    segment_texts.push_back(path_text(seg.segment));
  }
  auto stopped = [&](std::size_t completed, bool cancelled, std::optional<std::string> error) {
    return result_json(dir, output, segment_texts, completed, total, cancelled, error);
  };
  auto line_at = [&](std::size_t k) { return k < line_of_piece.size() ? line_of_piece[k] : unknown.value_or(total); };
  if (run.cancelled) co_return stopped(line_at(run.finished), true, std::nullopt);
  if (run.failed)
    co_return stopped(line_of_piece[*run.failed], false,
                      "Dialogue " + std::to_string(line_of_piece[*run.failed] + 1) + " failed: " + run.error);
  if (unknown)
    co_return stopped(*unknown, false,
                      "Dialogue " + std::to_string(*unknown + 1) + " references an unknown character.");
  if (segments.empty()) throw CommandError("No dialogue with text to generate.");
  const SpeakerSteps level = plan_speaker_steps(segments, speaker_of_segment, loudness);
  join_with_gaps(output, segments, request.gap_ms, level.segment_steps);
  json result = stopped(total, false, std::nullopt);
  if (report_loudness) result["loudness"] = level.summary;
  co_return result;
}

boost::asio::awaitable<json> run_podcast_job(App& app, PodcastRequest request, json request_json,
                                             std::optional<std::string> name, PodcastDelivery d) {
  check_podcast_request(request);
  const bool resuming = request.job_dir && !trim_white_space(*request.job_dir).empty();
  OutputSet outputs;
  fs::path tmp;
  if (d.output) {
    std::vector<fs::path> inputs(d.inputs.begin(), d.inputs.end());
    tmp = outputs.add(*d.output, d.force, inputs);
  }
  const bool recorded = resuming && fs::exists(fs::path(*request.job_dir) / kJobRecordName);
  JobTags tags;
  // A bad cover is refused before any folder is made.
  if (!recorded)
    tags = resolve_tags(d.tags, d.write_tags.value_or(d.configured_write_tags),
                        file_stem_from_text(name.value_or(""), "podcast"),
                        voice_locale(request.characters.empty() ? "" : request.characters[0].voice_id));
  const fs::path dir = podcast_folder(request.job_dir);
  std::optional<RunningJob> running;
  running.emplace(app, dir);
  if (recorded) {
    try {
      tags = tags_from_record(read_job_record(dir, "podcast"), dir);
    } catch (const json::exception&) {
      throw CommandError(path_text(dir) + "/" + kJobRecordName + " is damaged; the job cannot be resumed.");
    }
    if (d.write_tags) tags.write = *d.write_tags;
  } else {
    request_json.erase("jobDir");
    json record = json::object();
    record["kind"] = "podcast";
    record["request"] = request_json;
    record["name"] = name ? json(*name) : json(nullptr);
    record["output"] = d.output ? json(*d.output) : json(nullptr);
    record["force"] = d.force;
    record["keepChunks"] = d.keep_chunks;
    record["loudness"] = std::string(loudness_target_name(d.loudness));
    // A resume reads the lines with these, whatever the dictionary holds by then.
    if (!request.lexicon.empty()) {
      json entries = json::array();
      for (const auto& e : request.lexicon) entries.push_back(lexicon_entry_json(e));
      record["lexicon"] = std::move(entries);
    }
    auto write = [&] {
      tags_to_record(tags, dir, record);
      write_job_record(dir, record);
    };
    if (resuming)
      write();
    else
      record_new_job(dir, write);
  }
  const std::string dir_text = path_text(dir);
  emit_job_state(app, "podcast", dir_text, "generating", 0, request.dialogues.size());
  json result = co_await speak_podcast(app, request, dir, running->cancel(), d.workers, d.loudness, true);
  result["name"] = name ? json(*name) : json(nullptr);
  // What a save dialog proposes: the podcast's title as it reads.
  result["suggestedName"] = file_stem_from_text(name.value_or(""), "podcast");
  result["durationMs"] = 0;
  result["bytes"] = 0;
  result["voiceSource"] = nullptr;
  if (auto source = folder_voice_source(dir)) result["voiceSource"] = *source;
  const std::size_t completed = result["completed"].get<std::size_t>();
  const std::size_t total = result["total"].get<std::size_t>();
  if (result["cancelled"].get<bool>() || result["failed"].get<bool>()) {
    emit_job_state(app, "podcast", dir_text, result["cancelled"].get<bool>() ? "cancelled" : "failed",
                   completed, total);
    co_return result;
  }

  const std::string joined = result["outputPath"].get<std::string>();
  std::error_code ec;
  const std::string audio = read_file_bytes(joined, ec);
  result["durationMs"] = mp3_duration_ms(audio);
  result["bytes"] = audio.size();
  emit_job_state(app, "podcast", dir_text, "saving", completed, total);
  if (tags.write && !d.output && !ec) {
    // The Studio's podcast is the joined file itself.
    try {
      put_tag_in_front(joined, audio_tags(tags), audio);
      result["bytes"] = static_cast<std::size_t>(fs::file_size(joined, ec));
    } catch (const CommandError& e) {
      result["failed"] = true;
      result["error"] = e.what();
      emit_job_state(app, "podcast", dir_text, "failed", completed, total);
      co_return result;
    }
  }
  if (d.output) {
    try {
      if (tags.write && !ec) {
        put_tag_in_front(tmp, audio_tags(tags), audio);
        result["bytes"] = static_cast<std::size_t>(fs::file_size(tmp, ec));
      } else {
        save_file_copy(joined, path_text(tmp));
      }
      outputs.commit();
    } catch (const CommandError& e) {
      result["failed"] = true;
      result["error"] = e.what();
      emit_job_state(app, "podcast", dir_text, "failed", completed, total);
      co_return result;
    }
    result["outputPath"] = *d.output;
  }
  remove_job_record(dir);
  remove_tag_files(dir);
  if (d.output && !d.keep_chunks) {
    for (const auto& p : result["segmentPaths"]) {
      remove_file_quietly(p.get<std::string>());
      remove_file_quietly(path_text(loudness_record_path(p.get<std::string>())));
    }
    remove_file_quietly(joined);
    ::unlink((dir / ".voice-source").c_str());
    running.reset();
    ::rmdir(dir.c_str());
  }
  emit_job_state(app, "podcast", dir_text, "done", completed, total);
  co_return result;
}

}  // namespace narrafon
