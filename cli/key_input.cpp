#include "cli/key_input.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// Terminals send a sequence in one write; a longer gap after ESC is a key.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);

std::optional<TKey> PlainKey(char c) {
  switch (c) {
    case ' ':
    case 'p': return TKey::PauseResume;
    case '9': return TKey::VolumeDown;
    case '0': return TKey::VolumeUp;
    case 'm': return TKey::Mute;
    case 'q': return TKey::Quit;
    case '+': return TKey::Faster;
    case '-': return TKey::Slower;
    case '=':
    case '\x7f':  // Backspace, as most terminals send it
    case '\b': return TKey::NormalSpeed;
    case '.': return TKey::NextFrame;
    case ',': return TKey::PreviousFrame;
    case 'k': return TKey::AudioLater;
    case 'j': return TKey::AudioEarlier;
    case 'l': return TKey::Loop;
    case '>': return TKey::NextEntry;
    case '<': return TKey::PreviousEntry;
    case '@': return TKey::NextChapter;
    case '!': return TKey::PreviousChapter;
    default: return std::nullopt;
  }
}

std::optional<TKey> CursorKey(char final) {
  switch (final) {
    case 'A': return TKey::SeekForwardFar;
    case 'B': return TKey::SeekBackFar;
    case 'C': return TKey::SeekForward;
    case 'D': return TKey::SeekBack;
    default: return std::nullopt;
  }
}

// ESC [ N ~: the editing keys; of them PgUp (5) and PgDn (6).
std::optional<TKey> TildeKey(std::string_view number) {
  if (number == "5") return TKey::PreviousChapter;
  if (number == "6") return TKey::NextChapter;
  return std::nullopt;
}

}  // namespace

bool TKeyReader::Read(std::vector<TKey>& keys) {
  char buffer[64];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  Decode(keys);
  return true;
}

std::optional<TKeyReader::Clock::time_point> TKeyReader::EscapeDeadline() const { return escapeAt_; }

void TKeyReader::Expire(Clock::time_point now, std::vector<TKey>& keys) {
  if (!escapeAt_ || now < *escapeAt_) return;
  // ESC alone is the Esc key; a sequence cut short is dropped.
  if (pending_ == "\x1b") keys.push_back(TKey::Quit);
  pending_.clear();
  escapeAt_.reset();
}

void TKeyReader::Decode(std::vector<TKey>& keys) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    const char c = pending_[at];
    if (c != '\x1b') {
      if (const std::optional<TKey> key = PlainKey(c)) keys.push_back(*key);
      ++at;
      continue;
    }
    // ESC [ or ESC O, parameters, then a final byte from '@' to '~'.
    if (at + 1 >= pending_.size()) break;
    const char kind = pending_[at + 1];
    if (kind == '\x1b') {  // Esc twice: the first one stands alone
      keys.push_back(TKey::Quit);
      ++at;
      continue;
    }
    if (kind != '[' && kind != 'O') {
      at += 2;  // Alt with a key: not ours
      continue;
    }
    std::size_t end = at + 2;
    while (end < pending_.size() && !(pending_[end] >= '@' && pending_[end] <= '~')) ++end;
    if (end >= pending_.size()) break;
    // Plain cursor keys only: with modifiers (ESC [ 1 ; 5 C) they mean something else elsewhere.
    if (end == at + 2)
      if (const std::optional<TKey> key = CursorKey(pending_[end])) keys.push_back(*key);
    if (kind == '[' && pending_[end] == '~')
      if (const std::optional<TKey> key = TildeKey(std::string_view(pending_).substr(at + 2, end - at - 2)))
        keys.push_back(*key);
    at = end + 1;
  }
  // The wait is for the bytes still pending, counted from when they began:
  // once what began earlier is taken, an ESC left over starts a new wait.
  const bool sameStart = at == 0;
  pending_.erase(0, at);
  if (pending_.empty())
    escapeAt_.reset();
  else if (!escapeAt_ || !sameStart)
    escapeAt_ = Clock::now() + kEscapeWait;
}
