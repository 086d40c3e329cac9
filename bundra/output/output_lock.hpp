// Taking turns with other writers of an output that is written in place.
#pragma once

#include <sys/stat.h>

#include "bundra/output/output_place.hpp"

namespace bundra {

// Takes the exclusive flock(2) of the place's file, opened as `fd` (`info` its status), waiting
// for whoever holds it: the lock that flock(1) takes, so that scripts can take turns with bundra.
// A lock that this process holds already through another descriptor of the file, as `flock FILE
// bundra ...` hands one over, was taken for this run and is not waited for. A file system that
// keeps no locks is written without. Meanwhile a run that could replace the file may have given
// its name to another, whose content nobody would see: that fails with "the output changed while
// it was opened". The lock goes when `fd` is closed.
Written take_turn(const OutputPlace& place, int fd, const struct stat& info);

}  // namespace bundra
