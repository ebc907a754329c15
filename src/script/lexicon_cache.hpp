#pragma once
// Prepared dictionaries kept from one job to the next: a job's dictionary
// is usually the one the job before it used, and preparing it costs more
// than applying it to a whole book.
#include <memory>
#include <string_view>
#include <vector>

#include "script/lexicon.hpp"

namespace narrafon {

// The same as prepare_lexicon(entries, voice_language), prepared once for
// as long as the entries stay the same and the voice's language picks the
// same ones. Any change to an entry's written or said form, case or word
// rule, language or switch prepares anew. Safe from any thread; keeps the
// last two dictionaries, so a book's voice and a preview's do not push
// each other out.
std::shared_ptr<const PreparedLexicon> shared_prepared_lexicon(const std::vector<LexiconEntry>& entries,
                                                               std::string_view voice_language);

}  // namespace narrafon
