/*
 * Maps a requested compute backend onto ggml's registered devices: by device type for the CPU, and
 * by a case-insensitive name match for the GPU backends. choose_devices builds the null-ended
 * device list for one load attempt. It leaves the choice to llama.cpp when nothing is requested or
 * excluded, takes the single CPU device for a CPU load, and otherwise keeps each matching device
 * that the excluded backend does not claim. describe_devices lists every device as text.
 */
#include "model-llama-cpp/bridge/backend_devices.hpp"

#include <cctype>

#include "model-llama-cpp/bridge/llama_bridge.h"

namespace llama_bridge {
namespace {

const char* registry_name(ggml_backend_dev_t device) {
  ggml_backend_reg_t registry = ggml_backend_dev_backend_reg(device);
  return registry == nullptr ? nullptr : ggml_backend_reg_name(registry);
}

bool is_cpu_device(ggml_backend_dev_t device) { return ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_CPU; }

bool mentions(ggml_backend_dev_t device, std::string_view word) {
  return contains_ignore_case(ggml_backend_dev_name(device), word) || contains_ignore_case(registry_name(device), word);
}

bool belongs_to_excluded(ggml_backend_dev_t device, std::uint32_t excluded) {
  // An excluded backend of auto means that nothing is excluded.
  if (excluded == LLAMA_BRIDGE_BACKEND_AUTO) return false;
  if (excluded == LLAMA_BRIDGE_BACKEND_CPU) return is_cpu_device(device);
  // Uses the same name match as device_matches_backend, so excluding cuda drops each device whose
  // own name or registry name contains "cuda".
  return mentions(device, backend_name(excluded));
}

}  // namespace

std::string_view backend_name(std::uint32_t backend) {
  switch (backend) {
    case LLAMA_BRIDGE_BACKEND_CPU: return "cpu";
    case LLAMA_BRIDGE_BACKEND_METAL: return "metal";
    case LLAMA_BRIDGE_BACKEND_CUDA: return "cuda";
    case LLAMA_BRIDGE_BACKEND_VULKAN: return "vulkan";
    default: return "auto";
  }
}

bool contains_ignore_case(const char* text, std::string_view word) {
  // Only the text is lower-cased, not the word, so callers pass the word in lower case.
  std::string lowered = text == nullptr ? std::string() : std::string(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find(word) != std::string::npos;
}

bool device_matches_backend(ggml_backend_dev_t device, std::uint32_t backend) {
  if (device == nullptr) return false;
  switch (backend) {
    case LLAMA_BRIDGE_BACKEND_AUTO: return true;
    case LLAMA_BRIDGE_BACKEND_CPU: return is_cpu_device(device);
    case LLAMA_BRIDGE_BACKEND_CUDA: return mentions(device, "cuda");
    case LLAMA_BRIDGE_BACKEND_VULKAN: return mentions(device, "vulkan");
    // Any value besides the listed ones, Metal included, is matched against "metal".
    default: return mentions(device, "metal");
  }
}

std::string describe_devices() {
  std::string listing;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    const char* registry = device == nullptr ? nullptr : registry_name(device);
    const char* name = device == nullptr ? nullptr : ggml_backend_dev_name(device);
    if (!listing.empty()) listing += ", ";
    listing += registry == nullptr ? "unknown" : registry;
    listing += '/';
    listing += name == nullptr ? "unknown" : name;
  }
  return listing.empty() ? "none" : listing;
}

std::expected<DeviceChoice, std::string> choose_devices(std::uint32_t backend, std::uint32_t excluded) {
  // With nothing requested and nothing excluded, the empty list leaves the choice of devices to
  // llama.cpp.
  if (backend == LLAMA_BRIDGE_BACKEND_AUTO && excluded == LLAMA_BRIDGE_BACKEND_AUTO) return DeviceChoice{};
  if (backend == LLAMA_BRIDGE_BACKEND_CPU) {
    // A CPU load ignores the excluded backend and takes the CPU device that ggml returns for the
    // type, with cpu_only set.
    ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (cpu == nullptr) return std::unexpected("failed to find llama.cpp CPU backend device");
    return DeviceChoice{.devices = {cpu, nullptr}, .cpu_only = true};
  }
  DeviceChoice choice;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    // When the backend is auto but another backend is excluded, every remaining device is kept.
    if (device == nullptr || belongs_to_excluded(device, excluded)) continue;
    if (device_matches_backend(device, backend)) choice.devices.push_back(device);
  }
  if (choice.devices.empty()) {
    return std::unexpected("requested backend " + std::string(backend_name(backend)) + " is not available in this runtime");
  }
  // The null entry ends the list. It is added only after the emptiness check, so a backend with no
  // device gives an error rather than a list holding only the null entry.
  choice.devices.push_back(nullptr);
  return choice;
}

}  // namespace llama_bridge
