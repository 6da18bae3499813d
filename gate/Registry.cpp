/*
 * Keeps the peers in the order they are to go: each joins at the back, returns there when it
 * starts waiting, and is taken off the list before its Close runs.
 */
#include "Registry.h"

namespace gate {

bool Registry::EvictOldestWaiting() {
  for (Peer* peer : peers_) {
    if (!peer->waiting_)
      continue;
    peers_.erase(peer->entry_);
    // Cleared before Close, so that a destructor it sets off does not erase the entry again.
    peer->listed_ = false;
    peer->Close();
    return true;
  }
  return false;
}

void Registry::CloseAll() {
  while (!peers_.empty()) {
    Peer* peer = peers_.front();
    peers_.pop_front();
    peer->listed_ = false;
    peer->Close();
  }
}

Peer::Peer(Registry& registry) : registry_(registry) {
  entry_ = registry_.peers_.insert(registry_.peers_.end(), this);
}

Peer::~Peer() {
  if (listed_)
    registry_.peers_.erase(entry_);
}

void Peer::SetWaiting(bool waiting) {
  waiting_ = waiting;
  if (waiting && listed_)
    registry_.peers_.splice(registry_.peers_.end(), registry_.peers_, entry_);
}

} // namespace gate
