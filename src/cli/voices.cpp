// narrafon-cli voices: the engine's current catalogue as a table or JSON
// lines, named and described as the page shows voices.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/session.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_names.hpp"

namespace narrafon::cli {
namespace {

// Filters the voice catalogue by the given options and prints what is left as JSON lines or as an
// aligned table. run() parses the words, fetches the catalogue through a quiet Session and builds
// one Row for each match, pairing the catalogue entry with its display cells. JSON output uses
// those cells as they are. Table output passes them through printable() first, then measures them
// with columns() and pads or cuts them with fit(), so that widths are taken from the text really
// printed.
const char* kHelp =
    R"(Usage: narrafon-cli voices [--language CODE] [--gender Female|Male]
                          [--search TEXT] [--json]

List the voices the speech engine offers now: short name (what --voice and
--cast take), display name, gender, language and region.

Options:
      --language CODE  only this language: a code (en), a locale (en-GB) or
                       a language name (English)
      --gender G       only Female or Male voices
      --search TEXT    only voices whose names, language or region contain
                       TEXT (any letter case), as the voice library searches
      --json           one JSON object per line instead of the table
  -h, --help           show this help
)";

std::string lower(std::string s) {
  // The unsigned char parameter matters: a negative char handed to std::tolower is undefined
  // behaviour.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Characters on screen, near enough: UTF-8 lead bytes.
std::size_t columns(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The list comes from the voice service: a name holding ESC, CR or LF
// would move the cursor or forge lines on the terminal. C0 controls, DEL
// and the C1 range (U+0080-U+009F) each show as U+FFFD.
std::string printable(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // In UTF-8 a C1 control is C2 followed by 80 to 9F, so C2 A0 (no-break space) passes through.
    // The bounds test keeps a C2 at the very end from reading past the string.
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      out += "\xEF\xBF\xBD";
      // Skips the second byte of the pair, which would otherwise be left behind as a stray
      // continuation byte.
      if (c1) ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The result fills exactly `width` columns, as columns() counts them. The width must be at least
// 1, because width - 1 is unsigned.
std::string fit(const std::string& s, std::size_t width) {
  if (columns(s) <= width) return s + std::string(width - columns(s), ' ');
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    // Only lead bytes count, so a cut never splits a character. With width 8 and ten characters,
    // the eighth lead byte makes used 8 > 7: seven characters stay and the ellipsis is the eighth
    // column.
    if (lead && ++used > width - 1) break;
    out += s[i];
  }
  return out + "\xE2\x80\xA6";  // …
}

int run(const std::vector<std::string>& args) {
  std::optional<std::string> language, gender, search;
  bool as_json = false;
  ArgReader r(args);
  std::string v;
  while (r.more()) {
    if (r.option("--language", "", v)) language = v;
    else if (r.option("--gender", "", v)) gender = v;
    else if (r.option("--search", "", v)) search = v;
    else if (r.flag("--json")) as_json = true;
    else usage_error("Unexpected word \"" + r.positional() + "\" (see " + program_name() + " voices --help).");
  }
  if (gender) {
    const std::string g = lower(*gender);
    if (g != "female" && g != "male") usage_error("--gender takes Female or Male (not \"" + *gender + "\").");
    // Normalised to one spelling because the rows below are compared with it exactly.
    gender = g == "female" ? "Female" : "Male";
  }

  Session session(ProgressMode::Quiet, "", false);
  const json catalogue = voice_catalogue(session);

  struct Row {
    // Points into `catalogue`, which therefore has to outlive the rows.
    const json* entry;
    std::string cells[5];
    bool has_region;
  };
  std::vector<Row> rows;
  for (std::size_t i : search_voices(catalogue, search.value_or(""))) {
    const json& e = catalogue[i];
    const std::string& short_name = e["shortName"].get_ref<const std::string&>();
    const std::string& locale = e["locale"].get_ref<const std::string&>();
    const std::optional<std::string> region = region_name(locale);
    Row row{&e, {}, region.has_value()};
    row.cells[0] = short_name;
    row.cells[1] = display_name(short_name);
    row.cells[2] = e["gender"].get<std::string>();
    row.cells[3] = language_name(locale);
    row.cells[4] = region.value_or("");
    if (gender && row.cells[2] != *gender) continue;
    if (language) {
      const std::string want = lower(*language);
      const std::string loc = lower(locale);
      // The hyphen makes the prefix end at a subtag: "en" matches "en-gb" this way, while "fi"
      // does not match "fil-ph".
      if (lower(language_code(locale)) != want && loc != want && loc.rfind(want + "-", 0) != 0 &&
          lower(row.cells[3]) != want)
        continue;
    }
    rows.push_back(std::move(row));
  }

  if (as_json) {
    for (const auto& row : rows) {
      json line = *row.entry;
      line["displayName"] = row.cells[1];
      line["language"] = row.cells[3];
      // The cell is empty when there is no region, so has_region is what turns it into null here.
      line["region"] = row.has_region ? json(row.cells[4]) : json(nullptr);
      // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw in
      // the middle of the listing.
      std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    }
    return kExitDone;
  }
  if (rows.empty()) {
    std::cerr << "No voices match.\n";
    return kExitDone;
  }

  for (auto& row : rows)
    for (auto& cell : row.cells) cell = printable(cell);
  const char* heads[5] = {"SHORT NAME", "NAME", "GENDER", "LANGUAGE", "REGION"};
  std::size_t width[5];
  for (int c = 0; c < 5; ++c) {
    width[c] = columns(heads[c]);
    for (const auto& row : rows) width[c] = std::max(width[c], columns(row.cells[c]));
  }
  // On a terminal the table fits its width: the descriptive columns give
  // way first, the short name (what options take) never.
  winsize ws{};
  // Output to a pipe or file, or a terminal reporting zero columns, keeps the full widths.
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    const std::size_t avail = ws.ws_col;
    // The 8 is the four two-space gaps between five columns.
    auto total = [&] { return width[0] + width[1] + width[2] + width[3] + width[4] + 8; };
    // Region, then language, then name shrink to no less than 8 columns. Widths 30, 20, 6, 20, 20
    // total 104; for 80 columns region and language each drop to 8 and name keeps its 20. A very
    // narrow terminal can still be exceeded.
    for (int c : {4, 3, 1}) {
      while (total() > avail && width[c] > 8) --width[c];
    }
  }
  auto print = [&](const std::string* cells) {
    std::string line;
    for (int c = 0; c < 5; ++c) {
      if (c) line += "  ";
      // The last column is cut when too long but not padded, as nothing follows it.
      line += c < 4 || columns(cells[c]) > width[c] ? fit(cells[c], width[c]) : cells[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  };
  const std::string head_cells[5] = {heads[0], heads[1], heads[2], heads[3], heads[4]};
  print(head_cells);
  for (const auto& row : rows) print(row.cells);
  return kExitDone;
}

}  // namespace

int cli_voices(const std::vector<std::string>& args) {
  return run_subcommand(args, kHelp, run);
}

}  // namespace narrafon::cli
