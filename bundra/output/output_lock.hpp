// Taking turns with other writers of an output that is written in place.
#pragma once

#include <expected>

#include <sys/stat.h>

#include "bundra/output/output_place.hpp"

namespace bundra {

// A writer's turn at a file: the file's exclusive flock(2), the lock that flock(1) takes, so that
// scripts can take turns with bundra. Ending the turn gives back what the caller handed over.
class WriterTurn {
 public:
  WriterTurn() = default;
  explicit WriterTurn(int upgraded) : upgraded_(upgraded) {}
  WriterTurn(WriterTurn&& other) noexcept : upgraded_(other.upgraded_) { other.upgraded_ = -1; }
  WriterTurn& operator=(WriterTurn&&) = delete;
  WriterTurn(const WriterTurn&) = delete;
  ~WriterTurn();

 private:
  int upgraded_ = -1;  // the caller's descriptor whose shared lock was made exclusive for the turn
};

// Takes the turn at the place's file, opened as `fd` (`info` its status), waiting for whoever holds
// its lock. A lock that the caller handed over with a descriptor of the file is the caller's say:
// an exclusive one (`flock FILE bundra ...`) was taken for this run and is the turn already; a
// shared one (`flock -s FILE bundra ...`) is made exclusive, waiting for the other readers, and is
// shared again when the turn ends. Otherwise the lock is taken on `fd` and goes when it is closed.
// A file system that keeps no locks is written without. Meanwhile a run that could replace the
// file may have given its name to another, whose content nobody would see: that fails with "the
// output changed while it was opened".
std::expected<WriterTurn, WriteFailure> take_turn(const OutputPlace& place, int fd, const struct stat& info);

}  // namespace bundra
