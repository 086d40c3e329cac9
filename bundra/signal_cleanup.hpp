// Removing a temporary file when a signal ends the process: SIGINT, SIGTERM and SIGHUP first remove
// the covered file, then end the process as they would have. A signal set to be ignored stays
// ignored.
#pragma once

#include <csignal>
#include <string_view>

namespace bundra {

// Holds the three signals back on the calling thread while it lives, so that none falls between a
// file's making and its cover; a signal that came meanwhile arrives when it ends. A thread started
// meanwhile keeps them held for its whole life.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Covers the file `name` in the open folder `folder` until uncover_on_signal(); one file at a time.
// `name` is a single entry name of at most 255 bytes.
void cover_on_signal(int folder, std::string_view name);
void uncover_on_signal();

}  // namespace bundra
