#include "platform/macro_cache.h"

#include <cstring>

namespace varko {

// The length, the first 32 characters and the last 8: where the texts of
// one shape differ, in the turn and the colour near their start, or in what
// their last commands carry. Texts alike in all of that only share a set.
uint64_t MacroCache::hash(std::string_view text) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  const auto mix = [](uint64_t h, uint64_t word) {
    h = (h ^ word) * kMix;
    return h ^ (h >> 29);
  };
  const char* const p = text.data();
  const std::size_t n = text.size();
  uint64_t h = n * kMix;
  if (n < 8) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return mix(h, word);
  }
  const std::size_t head = n < 32 ? n / 8 : 4;
  for (std::size_t i = 0; i < head; ++i) {
    uint64_t word;
    std::memcpy(&word, p + 8 * i, 8);
    h = mix(h, word);
  }
  uint64_t tail;
  std::memcpy(&tail, p + n - 8, 8);
  return mix(h, tail);
}

const MacroTrace* MacroCache::find(std::string_view text, uint64_t hash) {
  if (!sets_) return nullptr;
  Set& set = sets_[hash % kSets];
  for (uint8_t way = 0; way < 2; ++way) {
    if (set.hash[way] != hash || set.length[way] != text.size()) continue;
    const Slot& slot = set.ways[way];
    if (std::memcmp(slot.text.data(), text.data(), text.size()) == 0) {
      set.older = static_cast<uint8_t>(1 - way);
      return &slot.trace;
    }
  }
  return nullptr;
}

void MacroCache::store(std::string_view text, uint64_t hash, const MacroTrace& trace) {
  if (text.empty() || text.size() > kMaxText) return;
  if (!sets_) sets_ = std::make_unique<Set[]>(kSets);
  Set& set = sets_[hash % kSets];
  const uint8_t way = set.older;
  set.older = static_cast<uint8_t>(1 - way);
  set.hash[way] = hash;
  set.length[way] = static_cast<uint16_t>(text.size());
  Slot& slot = set.ways[way];
  std::memcpy(slot.text.data(), text.data(), text.size());
  slot.trace = trace;
}

void MacroCache::clear() { sets_.reset(); }

}  // namespace varko
