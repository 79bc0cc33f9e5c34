/*
 * Keeps streamed audio in a bounded byte queue under one mutex: Feed appends at the back and Read
 * takes from the front. Start and Stop only switch the listening flag and tell the callback; what
 * is buffered stays until Read or Reset removes it.
 */
#include "phone_mic/phone_mic_source.h"

#include <algorithm>

namespace quorvel {

void PhoneMicSource::Feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mu);
  buf.insert(buf.end(), bytes.begin(), bytes.end());
  if (buf.size() > kPhoneMicBufferBytes) {
    // With 640,000 bytes held, a feed of 3,200 drops the 3,200 oldest.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(buf.size() - kPhoneMicBufferBytes));
  }
}

void PhoneMicSource::Reset() {
  std::lock_guard lock(mu);
  buf.clear();
}

std::vector<std::uint8_t> PhoneMicSource::Read(std::size_t maxBytes) {
  std::lock_guard lock(mu);
  const std::size_t k = std::min(maxBytes, buf.size());
  const auto end = buf.begin() + static_cast<std::ptrdiff_t>(k);
  std::vector<std::uint8_t> out(buf.begin(), end);
  buf.erase(buf.begin(), end);
  return out;
}

Status PhoneMicSource::Start() {
  setListening(true);
  return {};
}

void PhoneMicSource::Stop() { setListening(false); }

bool PhoneMicSource::Listening() const {
  std::lock_guard lock(mu);
  return listening;
}

void PhoneMicSource::SetOnListening(std::function<void(bool)> callback) {
  std::lock_guard lock(mu);
  // A new callback is not told the current state; it first hears the next Start or Stop.
  onListening = std::move(callback);
}

// The callback runs under mu, so that the phone hears the changes in the order they happened.
void PhoneMicSource::setListening(bool on) {
  // mu is not recursive, so the callback must not call back into this source.
  std::lock_guard lock(mu);
  listening = on;
  if (onListening) onListening(on);
}

}  // namespace quorvel
