/*
 * Prefers the CPU affinity mask, which can be smaller than the whole machine, falling back when it
 * cannot be read; never returns zero.
 */
#include "model-llama-cpp/available_processors.hpp"

#include <sched.h>

#include <thread>

namespace model_llama_cpp {

std::size_t available_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1 : online;
}

}  // namespace model_llama_cpp
