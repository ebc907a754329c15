// The pronunciation dictionary's cost on a 1 MB script with 1,000 entries,
// next to the time chunking takes for the same script (goal: under 5 %).
// Measured both over the whole script at once and chunk by chunk, as a job
// applies it to each piece it sends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "script/chunking.hpp"
#include "script/lexicon.hpp"
#include "script/lexicon_cache.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using narrafon::LexiconEntry;

// Made-up names, brands and abbreviations, as users collect them: mostly
// single words, some phrases, a few with punctuation, case rules, a
// language or matched inside words.
std::vector<LexiconEntry> dictionary(std::mt19937& rng) {
  const char* syllables[] = {"zor", "vak", "ni", "qua", "bel", "trix", "om", "sa",
                             "lyn", "dar", "ek", "phi", "mu", "ro", "gan", "tes"};
  auto word = [&] {
    std::string w;
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) w += syllables[rng() % std::size(syllables)];
    w[0] = static_cast<char>(w[0] - 32);
    return w;
  };
  std::vector<LexiconEntry> entries;
  while (entries.size() < 1000) {
    LexiconEntry e;
    const unsigned kind = static_cast<unsigned>(entries.size() % 20);
    e.written = word();
    if (kind == 1) e.written += " " + word();
    if (kind == 2) e.written += ".";
    if (kind == 3) e.match_case = true;
    if (kind == 4) e.language = "en";
    if (kind == 5) e.whole_word = false;
    e.said = "said " + std::to_string(entries.size());
    entries.push_back(std::move(e));
  }
  return entries;
}

// Ordinary prose with one dictionary word in about every fifty.
std::string script(const std::vector<LexiconEntry>& entries, std::mt19937& rng) {
  const char* prose[] = {"The", "server", "answered", "quickly,", "and", "the", "team",
                         "was", "pleased.", "Dr.", "Smith", "wrote", "3.5", "pages", "on",
                         "it", "before", "lunch!", "Was", "it", "worth", "it?", "Then",
                         "we", "left", "the", "office", "at", "9.30", "a.m.", "today."};
  std::string s;
  s.reserve(1 << 20);
  std::size_t words = 0;
  while (s.size() < 1000 * 1000) {
    if (++words % 50 == 0)
      s += entries[rng() % entries.size()].written;
    else
      s += prose[rng() % std::size(prose)];
    s += words % 120 == 0 ? "\n\n" : " ";
  }
  return s;
}

struct Fixture {
  std::vector<LexiconEntry> entries;
  std::string text;
  std::vector<std::string> chunks;
  Fixture() {
    std::mt19937 rng(19);
    entries = dictionary(rng);
    text = script(entries, rng);
    chunks = narrafon::chunk_script(text);
  }
};
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_Chunking(benchmark::State& state) {
  for (auto _ : state) {
    auto chunks = narrafon::chunk_script(fixture().text);
    benchmark::DoNotOptimize(chunks.data());
  }
}
BENCHMARK(BM_Chunking)->Unit(benchmark::kMillisecond);

void BM_PrepareLexicon(benchmark::State& state) {
  for (auto _ : state) {
    auto lx = narrafon::prepare_lexicon(fixture().entries, "en-US");
    benchmark::DoNotOptimize(lx.candidates.data());
  }
}
BENCHMARK(BM_PrepareLexicon)->Unit(benchmark::kMillisecond);

void BM_ApplyWhole(benchmark::State& state) {
  const auto lx = narrafon::prepare_lexicon(fixture().entries, "en-US");
  std::size_t replaced = 0;
  for (auto _ : state) {
    auto spoken = narrafon::apply_lexicon(fixture().text, lx);
    replaced = spoken.replaced.size();
    benchmark::DoNotOptimize(spoken.text.data());
  }
  state.counters["replaced"] = static_cast<double>(replaced);
}
BENCHMARK(BM_ApplyWhole)->Unit(benchmark::kMillisecond);

void BM_ApplyPerChunk(benchmark::State& state) {
  const auto lx = narrafon::prepare_lexicon(fixture().entries, "en-US");
  for (auto _ : state)
    for (const auto& chunk : fixture().chunks) {
      auto spoken = narrafon::apply_lexicon_changes(chunk, lx);
      benchmark::DoNotOptimize(spoken.text.data());
    }
}
BENCHMARK(BM_ApplyPerChunk)->Unit(benchmark::kMillisecond);

// The same script and dictionary with every Latin letter in Cyrillic, where
// no place is passed over by ASCII alone.
std::string cyrillic(const std::string& latin) {
  static const char* const lower[26] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м",
                                        "н", "о", "п", "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ"};
  static const char* const upper[26] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М",
                                        "Н", "О", "П", "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ"};
  std::string out;
  for (char c : latin) {
    if (c >= 'a' && c <= 'z')
      out += lower[c - 'a'];
    else if (c >= 'A' && c <= 'Z')
      out += upper[c - 'A'];
    else
      out += c;
  }
  return out;
}

// The median of `runs` timings of `body`, in milliseconds: a shared
// machine stretches some runs, rarely the middle one.
template <typename F>
double median_ms(int runs, F&& body) {
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) {
    const auto begin = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Fixture& f = fixture();
  constexpr int kRuns = 21;
  const double chunking = median_ms(kRuns, [&] {
    auto chunks = narrafon::chunk_script(f.text);
    benchmark::DoNotOptimize(chunks.data());
  });
  std::size_t replaced = 0;
  const double whole = median_ms(kRuns, [&] {
    const auto lx = narrafon::prepare_lexicon(f.entries, "en-US");
    auto spoken = narrafon::apply_lexicon(f.text, lx);
    replaced = spoken.replaced.size();
    benchmark::DoNotOptimize(spoken.text.data());
  });
  // A job's first use of a dictionary prepares it (and keeps it); later
  // jobs with the same dictionary find it kept. Three dictionaries that
  // differ in one said form, taken in turn, make every first-job run miss
  // the two that are kept.
  std::vector<std::vector<LexiconEntry>> variants(3, f.entries);
  for (std::size_t k = 0; k < variants.size(); ++k) variants[k].back().said += std::string(k + 1, '!');
  std::size_t turn = 0;
  auto per_chunk = [&](const std::vector<LexiconEntry>& entries) {
    const auto lx = narrafon::shared_prepared_lexicon(entries, "en-US");
    // As a job does: a chunk the dictionary leaves alone is not copied.
    for (const auto& chunk : f.chunks) {
      auto spoken = narrafon::apply_lexicon_changes(chunk, *lx);
      benchmark::DoNotOptimize(spoken.text.data());
    }
  };
  const double first_job = median_ms(kRuns, [&] { per_chunk(variants[turn++ % variants.size()]); });
  per_chunk(f.entries);
  const double later_jobs = median_ms(kRuns, [&] { per_chunk(f.entries); });
  std::printf("script %.2f MB, %zu entries, %zu replacements, %zu chunks; median of %d:\n",
              static_cast<double>(f.text.size()) / 1e6, f.entries.size(), replaced,
              f.chunks.size(), kRuns);
  std::printf("  chunking:                      %7.2f ms\n", chunking);
  std::printf("  dictionary, whole script:      %7.2f ms = %5.1f %% of chunking (preparing included)\n", whole,
              100 * whole / chunking);
  std::printf("  dictionary, chunk by chunk, first job (preparing):   %7.2f ms = %5.1f %% of chunking (goal < 5 %%)\n",
              first_job, 100 * first_job / chunking);
  std::printf("  dictionary, chunk by chunk, later jobs (kept):       %7.2f ms = %5.1f %% of chunking\n",
              later_jobs, 100 * later_jobs / chunking);

  // Two harder cases for the whole script: a one-letter entry matched
  // inside words (a replacement every few bytes), and the same in Cyrillic.
  std::vector<LexiconEntry> with_letter = f.entries;
  LexiconEntry letter;
  letter.written = "e";
  letter.said = "ii";
  letter.whole_word = false;
  with_letter.push_back(letter);
  const double dense = median_ms(kRuns, [&] {
    auto spoken = narrafon::apply_lexicon(f.text, with_letter, "en-US");
    replaced = spoken.replaced.size();
    benchmark::DoNotOptimize(spoken.text.data());
  });
  std::printf("  with a one-letter entry inside words: %7.2f ms, %zu replacements\n", dense, replaced);
  std::vector<LexiconEntry> cyrillic_entries = f.entries;
  for (auto& e : cyrillic_entries) e.written = cyrillic(e.written);
  const std::string cyrillic_text = cyrillic(f.text);
  const double cyrillic_ms = median_ms(kRuns, [&] {
    auto spoken = narrafon::apply_lexicon(cyrillic_text, cyrillic_entries, "en-US");
    replaced = spoken.replaced.size();
    benchmark::DoNotOptimize(spoken.text.data());
  });
  std::printf("  in Cyrillic (%.2f MB):                 %7.2f ms, %zu replacements\n",
              static_cast<double>(cyrillic_text.size()) / 1e6, cyrillic_ms, replaced);
  return 0;
}
