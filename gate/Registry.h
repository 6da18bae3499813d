#pragma once

#include <cstddef>
#include <list>

namespace gate {

class Peer;

// The connections the gate holds, oldest first, each either waiting for a request (and so
// the first to go when room is needed) or busy.
class Registry {
public:
  explicit Registry(std::size_t capacity) : capacity_(capacity) {}
  bool Full() const { return peers_.size() >= capacity_; }
  std::size_t Size() const { return peers_.size(); }
  // Closes the connection that has waited longest for a request. False if none waits.
  bool EvictOldestWaiting();
  void CloseAll();

private:
  friend class Peer;
  std::size_t capacity_;
  std::list<Peer*> peers_;
};

class Peer {
public:
  explicit Peer(Registry& registry);
  virtual ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  virtual void Close() = 0;

protected:
  // Waiting for a request: moves to the back of the line of those that may be evicted.
  void SetWaiting(bool waiting);

private:
  friend class Registry;
  Registry& registry_;
  std::list<Peer*>::iterator entry_;
  bool listed_ = true;
  bool waiting_ = false;
};

} // namespace gate
