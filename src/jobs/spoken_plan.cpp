/*
 * Turns text into what the engine speaks: ordered chunks or parts, with the silence in
 * milliseconds before each one and after the last. plan_script plans one text, and script_chapters
 * cuts a script at its headings into the form plan_chapters takes. apply_plan_lexicon then
 * rewrites a plan's chunks in place, while plan_line does the splitting and the dictionary in one
 * go for a single line. plan_to_json and plan_from_json carry a plan through a job's record. Text
 * that cannot be planned is refused with CommandError, a damaged record with a JSON exception.
 */
#include "jobs/spoken_plan.hpp"

#include <algorithm>

#include "base/app.hpp"
#include "base/trim.hpp"
#include "script/chunking.hpp"
#include "script/pauses.hpp"

namespace narrafon {
namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes and counts
// once.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first words of a text, to name it in a message.
std::string opening(std::string_view text) {
  std::string_view t = trim_white_space(text);
  std::size_t cut = 0, chars = 0;
  // Takes up to 40 characters, stepping over continuation bytes so that the cut never falls inside
  // one. The ellipsis is added only when something was left out.
  while (cut < t.size() && chars < 40) {
    ++cut;
    while (cut < t.size() && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) ++cut;
    ++chars;
  }
  std::string out(t.substr(0, cut));
  if (cut < t.size()) out += "\xE2\x80\xA6";
  return "\"" + out + "\"";
}

// What the dictionary changes in one written piece, checked (no text when
// it changes nothing). `what` names the piece.
SpokenText speak(const std::string& written, const PreparedLexicon& lexicon, const std::string& what) {
  SpokenText s = apply_lexicon_changes(written, lexicon);
  if (s.replaced.empty()) return s;
  if (trim_white_space(s.text).empty())
    throw CommandError(what + " (" + opening(written) +
                       ") has nothing left to say after the pronunciation dictionary; change its entries.");
  const std::size_t chars = char_count(s.text);
  // Growth is refused only when both limits are passed. 100 written characters that become 201
  // have more than doubled, but are refused only if 201 is also above the engine's limit; a long
  // chunk that grows a little goes through.
  if (chars > 2 * char_count(written) && chars > kMaxSpokenChunkChars)
    throw CommandError(what + " (" + opening(written) + ") becomes " + std::to_string(chars) +
                       " characters long through the pronunciation dictionary; the engine takes up to " +
                       std::to_string(kMaxSpokenChunkChars) + " at once. Change its entries.");
  return s;
}

// Each pair is stored as four numbers: spoken begin and end, then written begin and end.
// plan_from_json reads them back by position, so the order must stay the same in both.
json spans_json(const std::vector<SpanPair>& spans) {
  json out = json::array();
  for (const auto& p : spans)
    out.push_back(json::array({p.spoken.begin, p.spoken.end, p.written.begin, p.written.end}));
  return out;
}

}  // namespace

SpokenPlan plan_script(std::string_view script, std::uint32_t paragraph_pause_ms) {
  PausedScript paused = split_pauses(script, paragraph_pause_ms);
  if (!paused.error.empty()) throw CommandError(paused.error);
  SpokenPlan plan;
  // Holds the silence before each chunk plus one last entry for the end, so it is one longer than
  // the chunks. Pieces without text add to `pending` until a chunk takes it: a 500 ms pause, a
  // text of two chunks and a 300 ms pause give {500, 0, 300}.
  std::vector<std::uint32_t> pauses;
  std::uint32_t pending = 0;
  bool any_pause = false;
  for (auto& piece : paused.pieces) {
    if (piece.text.empty()) {
      pending += piece.pause_ms;
      any_pause = any_pause || piece.pause_ms > 0;
      continue;
    }
    for (auto& chunk : chunk_script(piece.text)) {
      pauses.push_back(pending);
      pending = 0;
      plan.spoken.push_back(std::move(chunk));
    }
  }
  pauses.push_back(pending);
  // Pauses alone say nothing: the script counts as empty then.
  if (any_pause && !plan.spoken.empty()) plan.pauses = std::move(pauses);
  return plan;
}

SpokenPlan plan_chapters(const std::vector<ChapterText>& chapters, std::uint32_t paragraph_pause_ms) {
  SpokenPlan plan;
  std::vector<std::uint32_t> pauses(1, 0);
  for (std::size_t k = 0; k < chapters.size(); ++k) {
    const ChapterText& c = chapters[k];
    const std::string name = "Chapter " + std::to_string(k + 1) +
                             (trim_white_space(c.title).empty() ? std::string() : " (" + opening(c.title) + ")");
    SpokenPlan part;
    try {
      part = plan_script(c.text, paragraph_pause_ms);
    } catch (const CommandError& e) {
      throw CommandError(name + ": " + e.what());
    }
    // A chapter without chunks would start at the same chunk as the next one, which plan_from_json
    // rejects as out of order.
    if (part.spoken.empty()) throw CommandError(name + " has no text to speak; leave it out or give it text.");
    const std::size_t first = plan.spoken.size();
    plan.chapter_starts.push_back(first);
    std::string title(trim_white_space(c.title));
    for (char& ch : title)
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    plan.chapter_titles.push_back(title.empty() ? "Chapter " + std::to_string(k + 1) : title);
    // A chapter's closing silence and the next one's opening silence fall
    // between the same two chunks.
    pauses.resize(first + part.spoken.size() + 1, 0);
    // Adding, not assigning, keeps both silences at the seam. Chapter one with two chunks and {0,
    // 0, 400}, then chapter two with one chunk and {200, 0}, give {0, 0, 600, 0}. A part without
    // pauses leaves its new slots at zero.
    for (std::size_t j = 0; j < part.pauses.size(); ++j) pauses[first + j] += part.pauses[j];
    for (auto& chunk : part.spoken) plan.spoken.push_back(std::move(chunk));
  }
  // As in plan_script, the list is kept only if some silence is in it; an empty list means none
  // anywhere.
  for (auto ms : pauses)
    if (ms > 0) {
      plan.pauses = std::move(pauses);
      break;
    }
  return plan;
}

namespace {

// A heading's words without its pause marks; with a mark it cannot read,
// the heading as written (the plan then reports the mark).
std::string heading_title(std::string_view heading) {
  const PausedScript split = split_pauses(heading);
  if (!split.error.empty()) return std::string(heading);
  std::string title;
  for (const ScriptPiece& piece : split.pieces) {
    const std::string_view words = trim_white_space(piece.text);
    if (words.empty()) continue;
    if (!title.empty()) title += ' ';
    title += words;
  }
  return title;
}

}  // namespace

std::vector<ChapterText> script_chapters(std::string_view script) {
  std::vector<ChapterText> chapters;
  ChapterText open;
  bool any_heading = false;
  std::size_t at = 0;
  while (at < script.size()) {
    // Without a further newline, find gives npos and min turns it into the end of the script; `at`
    // then lies past the end and the loop stops.
    const std::size_t eol = std::min(script.find('\n', at), script.size());
    std::string_view line = script.substr(at, eol - at);
    at = eol + 1;
    // Only "# " at the very start of a line opens a chapter; "## " or an indented mark stays
    // ordinary text.
    if (line.substr(0, 2) == "# ") {
      // Text before the first heading becomes an untitled chapter, unless it is only white space.
      // After a heading the open chapter is always kept, even with nothing below it.
      if (any_heading || !trim_white_space(open.text).empty()) chapters.push_back(std::move(open));
      any_heading = true;
      open = ChapterText{};
      const std::string_view heading = trim_white_space(line.substr(2));
      open.title = heading_title(heading);
      // The heading is spoken as the chapter's first paragraph, with its
      // pause marks, which are heard there and not read in its name.
      open.text = std::string(heading) + "\n\n";
      continue;
    }
    open.text.append(line);
    open.text += '\n';
  }
  // An empty list says that the script has no headings, not that it has no text.
  if (!any_heading) return {};
  chapters.push_back(std::move(open));
  return chapters;
}

// Meant to run once per plan: a second pass that changed something would store text already
// replaced as the written one.
void apply_plan_lexicon(SpokenPlan& plan, const PreparedLexicon& lexicon) {
  if (lexicon.candidates.empty()) return;
  // The written chunks are copied once the first one changes; until then
  // they are the spoken ones.
  std::vector<std::string> written;
  std::vector<std::vector<SpanPair>> replaced;
  for (std::size_t i = 0; i < plan.spoken.size(); ++i) {
    SpokenText s = speak(plan.spoken[i], lexicon, "Chunk " + std::to_string(i + 1));
    if (s.replaced.empty()) continue;
    // An empty `written` marks that nothing has changed yet. At the first change both lists get
    // one entry per chunk, so index i means the same chunk in all three; unchanged chunks keep an
    // empty span list.
    if (written.empty()) {
      written = plan.spoken;
      replaced.resize(plan.spoken.size());
    }
    plan.spoken[i] = std::move(s.text);
    replaced[i] = std::move(s.replaced);
  }
  if (written.empty()) return;
  plan.written = std::move(written);
  plan.replaced = std::move(replaced);
}

SpokenLine plan_line(std::string_view text, const PreparedLexicon* lexicon, const std::string& where) {
  PausedScript paused = split_pauses(text, 0);
  if (!paused.error.empty()) {
    // The marks' own line numbers count inside this one text.
    std::string error;
    std::string_view rest = paused.error;
    while (!rest.empty()) {
      const std::size_t eol = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, eol);
      if (line.substr(0, 5) == "Line ") line.remove_prefix(line.find(':') + 2);
      if (!error.empty()) error += '\n';
      error += where + ": " + std::string(line);
      rest.remove_prefix(std::min(eol + 1, rest.size()));
    }
    throw CommandError(error);
  }
  SpokenLine out;
  std::uint32_t pending = 0;
  for (auto& piece : paused.pieces) {
    if (piece.text.empty()) {
      pending += piece.pause_ms;
      continue;
    }
    // The white space beside a mark belongs to neither part; a text with
    // no mark is read exactly as given.
    if (paused.pieces.size() > 1) piece.text = std::string(trim_white_space(piece.text));
    SpokenLine::Part part;
    part.pause_ms = pending;
    pending = 0;
    if (lexicon) {
      SpokenText s = speak(piece.text, *lexicon, where);
      if (!s.replaced.empty()) {
        part.written = piece.text;
        part.spoken = std::move(s.text);
        part.replaced = std::move(s.replaced);
      }
    }
    // Still empty here means that the dictionary changed nothing, since speak refuses a
    // replacement that leaves no text. `written` and `replaced` then stay empty too.
    if (part.spoken.empty()) part.spoken = std::move(piece.text);
    out.parts.push_back(std::move(part));
  }
  // Silence after the last words belongs to no part. A 500 ms mark, words and a 200 ms mark give
  // one part with a pause of 500 and 200 trailing; marks alone give no parts, which speak_podcast
  // passes over.
  out.trailing_ms = pending;
  return out;
}

// The reference points into the plan, so it holds only while the plan lives and its chunk lists
// are not changed.
const std::string& written_chunk(const SpokenPlan& plan, std::size_t i) {
  return plan.written.empty() ? plan.spoken[i] : plan.written[i];
}

void plan_to_json(const SpokenPlan& plan, json& record) {
  record["chunks"] = plan.spoken;
  // Only what differs from a plain job is written: its record stays as
  // before, and a resume speaks exactly what the first run planned, even
  // when the dictionary has changed since.
  if (!plan.written.empty()) {
    record["written"] = plan.written;
    json replaced = json::array();
    for (const auto& spans : plan.replaced) replaced.push_back(spans_json(spans));
    record["replaced"] = std::move(replaced);
  }
  if (!plan.pauses.empty()) record["pauses"] = plan.pauses;
  if (!plan.chapter_starts.empty()) {
    json chapters = json::array();
    for (std::size_t k = 0; k < plan.chapter_starts.size(); ++k)
      chapters.push_back(json{{"title", plan.chapter_titles[k]}, {"firstChunk", plan.chapter_starts[k]}});
    record["chapters"] = std::move(chapters);
  }
}

// Checks the lists against each other, so that code indexing them by chunk stays in range. Failed
// checks throw a JSON exception, as at() and get() do, so a caller has one kind to catch.
SpokenPlan plan_from_json(const json& record) {
  SpokenPlan plan;
  plan.spoken = record.at("chunks").get<std::vector<std::string>>();
  if (auto it = record.find("written"); it != record.end()) {
    plan.written = it->get<std::vector<std::string>>();
    const json& replaced = record.at("replaced");
    for (const auto& spans : replaced) {
      std::vector<SpanPair> pairs;
      for (const auto& p : spans)
        pairs.push_back({{p.at(0).get<std::size_t>(), p.at(1).get<std::size_t>()},
                         {p.at(2).get<std::size_t>(), p.at(3).get<std::size_t>()}});
      plan.replaced.push_back(std::move(pairs));
    }
    if (plan.written.size() != plan.spoken.size() || plan.replaced.size() != plan.spoken.size())
      throw json::other_error::create(501, "chunk lists differ in length", nullptr);
    // Span ends are byte offsets, each checked against its own text: the spoken span in the spoken
    // chunk, the written one in the written chunk.
    for (std::size_t i = 0; i < plan.spoken.size(); ++i)
      for (const auto& p : plan.replaced[i])
        if (p.spoken.begin > p.spoken.end || p.spoken.end > plan.spoken[i].size() ||
            p.written.begin > p.written.end || p.written.end > plan.written[i].size())
          throw json::other_error::create(501, "replacement outside its chunk", nullptr);
  }
  if (auto it = record.find("pauses"); it != record.end()) {
    plan.pauses = it->get<std::vector<std::uint32_t>>();
    if (plan.pauses.size() != plan.spoken.size() + 1)
      throw json::other_error::create(501, "pauses do not match the chunks", nullptr);
    // The bound is far above a single longest pause because neighbouring pauses are added into one
    // entry.
    for (auto ms : plan.pauses)
      if (ms > 100 * kMaxPauseMs) throw json::other_error::create(501, "pause too long", nullptr);
  }
  if (auto it = record.find("chapters"); it != record.end()) {
    for (const auto& c : *it) {
      const std::size_t first = c.at("firstChunk").get<std::size_t>();
      // The first chapter must start at chunk 0 and each later one after the one before. With five
      // chunks, starts 0, 2, 4 pass, while 1, 3 or 0, 2, 2 or 0, 5 are refused.
      if (first >= plan.spoken.size() || (plan.chapter_starts.empty() ? first != 0 : first <= plan.chapter_starts.back()))
        throw json::other_error::create(501, "chapters out of order", nullptr);
      plan.chapter_starts.push_back(first);
      plan.chapter_titles.push_back(c.at("title").get<std::string>());
    }
  }
  return plan;
}

}  // namespace narrafon
