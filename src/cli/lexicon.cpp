// narrafon-cli lexicon: the pronunciation dictionary the page edits, through
// the same commands.
#include <algorithm>
#include <iostream>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/session.hpp"
#include "script/lexicon.hpp"

namespace narrafon::cli {
namespace {

// The flags and defaults described here are set in run, so the two have to change together.
const char* kHelp =
    R"(Usage: narrafon-cli lexicon list [--json]
       narrafon-cli lexicon add WRITTEN SAID [--match-case] [--anywhere]
                                [--language CODE] [--off]
       narrafon-cli lexicon remove WRITTEN|ID [--language CODE]
       narrafon-cli lexicon import FILE [--format text|pls]
       narrafon-cli lexicon export FILE [--format text|pls]

The pronunciation dictionary: what is written in a script, and what the
voice says instead ("Nginx" -> "engine x"). Voice-overs, podcasts and
previews use it; the script itself is never changed, and subtitles show
the written words.

  list     every entry: id, written, said and its options
  add      add an entry, or change the one for the same written form
  remove   remove the entry with this id or written form
  import   add the entries of a plain text file ("written = said" per
           line, "#" comments) or a W3C PLS lexicon
  export   write the dictionary's entries that are on to such a file

Options:
      --match-case     only text with exactly these capitals
      --anywhere       also inside longer words (default: whole words only)
      --language CODE  only for voices of this language (en) or locale (en-GB)
      --off            keep the entry but do not use it
      --format F       text or pls (default: from the file's ending, .pls
                       and .xml being PLS)
      --json           one JSON object per line instead of the table
  -h, --help           show this help
)";

// The UTF-8 bytes of the curly quotes U+201C and U+201D, spelled out so that they do not depend on
// the source file's encoding.
const char* kQuoteOpen = "\xE2\x80\x9C";
const char* kQuoteClose = "\xE2\x80\x9D";

std::string quoted(const std::string& s) { return kQuoteOpen + s + kQuoteClose; }

// Names only what differs from an ordinary entry, so one that is on, matches whole words in any
// capitals and has no language or problem gives an empty string. Another might give "match case,
// en-GB, off".
std::string options_text(const json& e) {
  std::vector<std::string> parts;
  if (e["matchCase"].get<bool>()) parts.push_back("match case");
  if (!e["wholeWord"].get<bool>()) parts.push_back("anywhere");
  if (!e["language"].get<std::string>().empty()) parts.push_back(e["language"].get<std::string>());
  if (!e["enabled"].get<bool>()) parts.push_back("off");
  if (!e["problem"].is_null()) parts.push_back("unusable: " + e["problem"].get<std::string>());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

int list(Session& session, bool as_json) {
  const json answer = session.call_ok("list_lexicon");
  const json& entries = answer["entries"];
  if (as_json) {
    // An empty dictionary prints nothing in this mode, so a reader of the lines needs no special
    // case. The replace handler keeps a badly encoded entry from ending the list with an
    // exception.
    for (const auto& e : entries)
      std::cout << e.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    return kExitDone;
  }
  if (entries.empty()) {
    // Said on stderr, so that the table on stdout is simply empty.
    std::cerr << "The dictionary is empty (" << answer["path"].get<std::string>() << ").\n";
    return kExitDone;
  }
  for (const auto& e : entries) {
    std::string line = std::to_string(e["id"].get<std::uint64_t>()) + "  " +
                       e["written"].get<std::string>() + " = " + e["said"].get<std::string>();
    const std::string options = options_text(e);
    if (!options.empty()) line += "  (" + options + ")";
    std::cout << line << "\n";
  }
  return kExitDone;
}

void print_notes(const json& notes) {
  for (const auto& n : notes) std::cerr << "  " << n.get<std::string>() << "\n";
}

// Takes the action off the arguments, reads the options in any order, then serves the action
// through session commands. Adding and removing first fetch the list, because the core is
// addressed by id while people type the written form.
int run(const std::vector<std::string>& all) {
  // The action has to come before any option: a dash in its place is refused here.
  if (all.size() < 2 || all[1].empty() || all[1][0] == '-')
    usage_error("Say what to do: list, add, remove, import or export (see " + program_name() +
                " lexicon --help).");
  const std::string action = all[1];
  // The first argument stays in front and only the action is cut out, so "lexicon add a b" is read
  // as "lexicon a b".
  std::vector<std::string> args = {all[0]};
  args.insert(args.end(), all.begin() + 2, all.end());

  bool as_json = false, match_case = false, anywhere = false, off = false;
  std::optional<std::string> language, format;
  std::vector<std::string> words;
  ArgReader r(args);
  std::string v;
  while (r.more()) {
    if (r.flag("--json")) as_json = true;
    else if (r.flag("--match-case")) match_case = true;
    else if (r.flag("--anywhere")) anywhere = true;
    else if (r.flag("--off")) off = true;
    else if (r.option("--language", "", v)) language = v;
    else if (r.option("--format", "", v)) format = v;
    else words.push_back(r.positional());
  }
  // The actions index words without checking again, so each calls this first.
  auto want_words = [&](std::size_t n, const char* what) {
    if (words.size() != n)
      usage_error(std::string("lexicon ") + action + " takes " + what + " (see " +
                  program_name() + " lexicon --help).");
  };

  Session session(ProgressMode::Quiet, "", false);
  if (action == "list") {
    want_words(0, "no words");
    return list(session, as_json);
  }
  if (action == "add") {
    want_words(2, "WRITTEN and SAID");
    LexiconEntry wanted;
    wanted.written = words[0];
    wanted.said = words[1];
    wanted.match_case = match_case;
    wanted.whole_word = !anywhere;
    wanted.language = language.value_or("");
    wanted.enabled = !off;
    // Done before the comparison below, so that the key compared is that of the entry actually
    // sent.
    wanted = normalized_entry(std::move(wanted));
    // The entry for the same written form is changed rather than refused.
    const json answer = session.call_ok("list_lexicon");
    for (const auto& e : answer["entries"])
      if (same_lexicon_key(lexicon_entry_from_json(e), wanted))
        wanted.id = e["id"].get<std::uint64_t>();
    // An id of 0 means that no stored entry matched and a new one is to be made; otherwise the
    // stored id makes the save a change.
    const bool changed = wanted.id != 0;
    const json saved = session.call_ok("save_lexicon_entry", json{{"entry", lexicon_entry_json(wanted)}});
    // Shows the entry as the answer gives it back, which may differ from the words typed.
    std::cout << (changed ? "Changed " : "Added ") << quoted(saved["written"].get<std::string>())
              << " = " << quoted(saved["said"].get<std::string>()) << " (id "
              << saved["id"].get<std::uint64_t>() << ").\n";
    return kExitDone;
  }
  if (action == "remove") {
    want_words(1, "one WRITTEN form or ID");
    const std::string& target = words[0];
    const json answer = session.call_ok("list_lexicon");
    // These point into answer, which therefore has to outlive them.
    std::vector<const json*> found;
    // Digits alone may be an id or a written form such as "2024". Both are tried in the loop, and
    // an id match replaces whatever was found and ends the search. Ids are compared as text, so
    // "007" does not match id 7.
    const bool is_id = !target.empty() && std::all_of(target.begin(), target.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    LexiconEntry probe;
    probe.written = target;
    for (const auto& e : answer["entries"]) {
      if (is_id && std::to_string(e["id"].get<std::uint64_t>()) == target) {
        found = {&e};
        break;
      }
      // By written form: ignoring capitals, as entries mostly do.
      LexiconEntry have = lexicon_entry_from_json(e);
      have.match_case = false;
      // Without --language the probe borrows each entry's own language, so language cannot keep
      // them apart and the same word stored for en and for de is found twice. With the option, the
      // probe keeps that one language for every entry.
      probe.language = language.value_or(have.language);
      if (same_lexicon_key(have, probe)) found.push_back(&e);
    }
    if (found.empty()) throw Failure(kExitFailed, "No dictionary entry for " + quoted(target) + ".");
    // Nothing is removed when the choice is open; the message lists the ids, one of which can then
    // be given instead of the word.
    if (found.size() > 1) {
      std::string ids;
      for (const json* e : found) ids += (ids.empty() ? "" : ", ") + std::to_string((*e)["id"].get<std::uint64_t>());
      throw Failure(kExitUsage, "Several entries are written " + quoted(target) +
                                    " (ids " + ids + "): give the id, or --language.");
    }
    // Exactly one entry is left after the two checks above, so the first is the one meant.
    const json removed =
        session.call_ok("remove_lexicon_entry", json{{"id", (*found[0])["id"]}});
    std::cout << "Removed " << quoted(removed["written"].get<std::string>()) << " = "
              << quoted(removed["said"].get<std::string>()) << ".\n";
    return kExitDone;
  }
  if (action == "import" || action == "export") {
    want_words(1, "one FILE");
    // Without --format a null is sent, which leaves the choice of format to the command.
    json call{{"path", words[0]}, {"format", format ? json(*format) : json(nullptr)}};
    if (action == "import") {
      const json r = session.call_ok("import_lexicon", call);
      std::cout << "Imported " << r["added"].get<std::size_t>() << " new and "
                << r["updated"].get<std::size_t>() << " changed entries; the dictionary has "
                << r["total"].get<std::size_t>() << ".\n";
      // The counts go to stdout and the skipped entries with their notes to stderr, so a script
      // can keep them apart.
      if (r["skipped"].get<std::size_t>() > 0) {
        std::cerr << "Skipped " << r["skipped"].get<std::size_t>() << ":\n";
        print_notes(r["notes"]);
      }
    } else {
      const json r = session.call_ok("export_lexicon", call);
      std::cout << "Wrote " << r["written"].get<std::size_t>() << " entries to "
                << r["path"].get<std::string>() << ".\n";
      // An export answers with no skipped count, so the notes themselves decide whether something
      // is printed.
      if (!r["notes"].empty()) print_notes(r["notes"]);
    }
    return kExitDone;
  }
  // Each known action has returned by now, so only an unknown word gets here.
  usage_error("Unknown lexicon action \"" + action + "\": use list, add, remove, import or export.");
}

}  // namespace

int cli_lexicon(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
