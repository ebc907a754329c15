#include "script/lexicon_cache.hpp"

#include <algorithm>
#include <mutex>

namespace narrafon {
namespace {

// What preparing reads of an entry: its id and note change nothing.
bool same_for_matching(const LexiconEntry& a, const LexiconEntry& b) {
  return a.enabled == b.enabled && a.match_case == b.match_case && a.whole_word == b.whole_word &&
         a.written == b.written && a.said == b.said && a.language == b.language;
}

struct Kept {
  std::vector<LexiconEntry> entries;
  // For each entry, whether it suits the voice: voices of one language
  // share a preparation.
  std::vector<bool> suits;
  std::shared_ptr<const PreparedLexicon> prepared;
};

constexpr std::size_t kKept = 2;

std::mutex kept_lock;
std::vector<Kept> kept;  // the most recently used first

std::vector<bool> suiting(const std::vector<LexiconEntry>& entries, std::string_view voice_language) {
  std::vector<bool> suits(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k)
    suits[k] = lexicon_language_suits(entries[k].language, voice_language);
  return suits;
}

bool matches(const Kept& k, const std::vector<LexiconEntry>& entries, const std::vector<bool>& suits) {
  if (k.suits != suits || k.entries.size() != entries.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!same_for_matching(k.entries[i], entries[i])) return false;
  return true;
}

}  // namespace

std::shared_ptr<const PreparedLexicon> shared_prepared_lexicon(const std::vector<LexiconEntry>& entries,
                                                               std::string_view voice_language) {
  std::vector<bool> suits = suiting(entries, voice_language);
  {
    std::lock_guard<std::mutex> hold(kept_lock);
    for (std::size_t k = 0; k < kept.size(); ++k)
      if (matches(kept[k], entries, suits)) {
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(k),
                    kept.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        return kept.front().prepared;
      }
  }
  // Prepared outside the lock: another job's look-up need not wait for it.
  Kept fresh{entries, std::move(suits),
             std::make_shared<const PreparedLexicon>(prepare_lexicon(entries, voice_language))};
  std::shared_ptr<const PreparedLexicon> prepared = fresh.prepared;
  std::lock_guard<std::mutex> hold(kept_lock);
  kept.insert(kept.begin(), std::move(fresh));
  if (kept.size() > kKept) kept.resize(kKept);
  return prepared;
}

}  // namespace narrafon
