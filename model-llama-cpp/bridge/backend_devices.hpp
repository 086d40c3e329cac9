// Which ggml devices serve a compute backend, and the device list a model load asks for.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ggml-backend.h"

namespace llama_bridge {

// The backend's name in texts and trace lines: "auto", "cpu", "metal", "cuda", "vulkan".
std::string_view backend_name(std::uint32_t backend);

// Whether the text (null counts as empty), lower-cased byte by byte, contains the lower-case word.
bool contains_ignore_case(const char* text, std::string_view word);

// Whether the device serves the backend: auto every device, cpu the CPU-type devices, and the
// GPU backends the devices whose own or registry name mentions them. Never a null device.
bool device_matches_backend(ggml_backend_dev_t device, std::uint32_t backend);

// "registry/device" for every device in ggml's order, joined by ", "; "none" without devices.
std::string describe_devices();

// The devices for a model load, ended by a null entry; an empty list (no entries at all) leaves
// the choice to llama.cpp.
struct DeviceChoice {
  std::vector<ggml_backend_dev_t> devices;
  bool cpu_only = false;  // the load must also keep every layer on the CPU
};

// The devices of one attempt with `backend` that skips the devices of `excluded` (0: none); the
// error text when no device serves it.
std::expected<DeviceChoice, std::string> choose_devices(std::uint32_t backend, std::uint32_t excluded);

}  // namespace llama_bridge
