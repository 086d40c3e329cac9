#pragma once

#include <cstddef>

namespace model_llama_cpp {

// The processors this process may run on (its CPU affinity), else the processors online, else 1.
std::size_t available_processors();

}  // namespace model_llama_cpp
