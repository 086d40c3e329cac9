// The tensors that whisper.cpp makes for the hyper-parameters at the head of a model file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ggml.h"
#include "whisper.h"

namespace whisper_bridge {

// The frequency bins of whisper.cpp's transform, one weight each in every mel filter.
constexpr std::int32_t whisper_frequency_bins = 1 + WHISPER_N_FFT / 2;

// The eleven values after the magic number, in file order.
struct WhisperHyperParameters {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_ctx = 0;
  std::int32_t n_audio_state = 0;
  std::int32_t n_audio_head = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_text_state = 0;
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t n_mels = 0;
  std::int32_t ftype = 0;
};

// One tensor as whisper.cpp creates it: element type and extents, innermost first.
struct TensorShape {
  ggml_type type;
  std::array<std::int64_t, 4> extents;
  bool operator==(const TensorShape&) const = default;
};

// The bytes of the tensor's data.
std::uint64_t data_bytes(const TensorShape& shape);

// How many tensors whisper.cpp makes for these values: its loader wants each of them once.
std::int64_t whisper_tensor_count(const WhisperHyperParameters& values);

// Every tensor whisper.cpp creates for these values, by name, or nothing when whisper.cpp would
// fail on them: a value it divides by or counts with that is not positive, heads that do not
// divide the state, a file type it has no weight type for, cannot compute or whose blocks do not
// tile a row, a vocabulary whose special tokens it cannot place, or a size it computes in 32 bits
// that does not fit. Call it once the file is known to hold `whisper_tensor_count` tensors, which
// bounds the table.
std::optional<std::map<std::string, TensorShape>> whisper_tensor_shapes(const WhisperHyperParameters& values);

}  // namespace whisper_bridge
