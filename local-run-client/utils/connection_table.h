#pragma once
// The connections one server holds, oldest first, so that a server at its cap
// makes room by dropping the oldest connection that has not shown the token:
// a stranger who opens connections by the thousand crowds out only other
// strangers, never the phone or the page that proved itself.
// Not thread-safe: a server touches its table from its one I/O thread only.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <utility>

namespace quorvel {

class ConnectionTable {
  struct Entry;
  struct State {
    std::size_t cap;
    std::list<std::shared_ptr<Entry>> entries;  // oldest first
  };
  struct Entry {
    std::function<void()> close;
    bool authenticated = false;
    bool busy = false;
    bool listed = true;
    std::list<std::shared_ptr<Entry>>::iterator at;
  };

 public:
  // One connection's place in the table; leaving it (or its end) frees the place.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
        entry_ = std::move(other.entry_);
      }
      return *this;
    }
    ~Slot() { release(); }

    explicit operator bool() const { return entry_ != nullptr; }
    // The connection showed the token: it is never dropped to make room.
    void authenticate() {
      if (entry_) entry_->authenticated = true;
    }
    // A connection in the middle of an answer goes after the idle ones.
    void setBusy(bool busy) {
      if (entry_) entry_->busy = busy;
    }
    // What ends the connection when it must make room (it changes hands on an upgrade).
    void onDrop(std::function<void()> close) {
      if (entry_) entry_->close = std::move(close);
    }

   private:
    friend class ConnectionTable;
    Slot(std::shared_ptr<State> state, std::shared_ptr<Entry> entry)
        : state_(std::move(state)), entry_(std::move(entry)) {}
    void release() {
      if (entry_ && entry_->listed) {
        state_->entries.erase(entry_->at);
        entry_->listed = false;
      }
      entry_.reset();
      state_.reset();
    }
    std::shared_ptr<State> state_;
    std::shared_ptr<Entry> entry_;
  };

  explicit ConnectionTable(std::size_t cap) : state_(std::make_shared<State>(State{cap, {}})) {}

  // A place for a new connection. At the cap, the oldest idle unauthenticated
  // connection is ended first (else the oldest unauthenticated one); when every
  // connection held is authenticated there is no place, and the slot is empty.
  Slot admit(std::function<void()> close) {
    if (state_->entries.size() >= state_->cap && !dropOne()) return {};
    auto entry = std::make_shared<Entry>();
    entry->close = std::move(close);
    state_->entries.push_back(entry);
    entry->at = std::prev(state_->entries.end());
    return Slot(state_, std::move(entry));
  }

  std::size_t size() const { return state_->entries.size(); }

 private:
  bool dropOne() {
    auto& entries = state_->entries;
    auto victim = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if ((*it)->authenticated) continue;
      if (!(*it)->busy) {
        victim = it;
        break;
      }
      if (victim == entries.end()) victim = it;
    }
    if (victim == entries.end()) return false;
    const std::shared_ptr<Entry> dropped = *victim;
    entries.erase(victim);
    dropped->listed = false;
    if (dropped->close) dropped->close();
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace quorvel
