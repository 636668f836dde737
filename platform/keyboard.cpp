#include "platform/keyboard.h"

namespace varko {

KeyboardState::KeyboardState() {
  for (auto& entry : table_) entry.store(kUpState);
}

void KeyboardState::keyboard_install() {
  if (installed_.load()) return;  // the handler saved first stays saved
  saved_handler_ = system_handler_;
  installed_.store(true);
}

void KeyboardState::keyboard_remove() {
  if (!installed_.load()) return;
  system_handler_ = saved_handler_;
  installed_.store(false);
}

void KeyboardState::save_state(KeyTableState& state) const {
  for (std::size_t k = 0; k < table_.size(); ++k) state.entries[k] = table_[k].load(std::memory_order_relaxed);
  state.installed = installed_.load();
  state.letter_entry = letter_entry_.load();
}

void KeyboardState::restore_state(const KeyTableState& state) {
  for (std::size_t k = 0; k < table_.size(); ++k) table_[k].store(state.entries[k], std::memory_order_relaxed);
  installed_.store(state.installed);
  letter_entry_.store(state.letter_entry);
}

int KeyboardState::key_once(int scan) {
  if (scan < 0 || scan > 127) return 0;
  // Test for 1 and store 3 in one step: a release arriving in between must
  // not be overwritten by the 3.
  uint8_t expected = kNewPress;
  return table_[static_cast<std::size_t>(scan)].compare_exchange_strong(expected, kReported) ? 1 : 0;
}

int KeyboardState::key_held(int scan) const {
  if (scan < 0 || scan > 127) return 0;
  return table_[static_cast<std::size_t>(scan)].load() != kUpState ? 1 : 0;
}

uint8_t KeyboardState::entry(int scan) const {
  if (scan < 0 || scan > 127) return 0;
  return table_[static_cast<std::size_t>(scan)].load();
}

void KeyboardState::feed_scan_byte(uint8_t byte) {
  if (!installed_.load()) {
    if (system_handler_) system_handler_(byte);
    return;
  }
  auto& entry = table_[byte & 0x7Fu];
  if (byte & 0x80u) {
    entry.store(kUpState);  // break code; 0xE0 and 0xE1 land on 96 and 97
  } else {
    entry.fetch_or(kNewPress);  // 0 becomes 1; 1 and 3 stay
  }
}

}  // namespace varko
