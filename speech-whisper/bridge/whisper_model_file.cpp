#include "speech-whisper/bridge/whisper_model_file.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "ggml.h"

namespace whisper_bridge {
namespace {

constexpr int hyper_parameter_count = 11;  // vocabulary size, audio and text shapes, mels, ftype
constexpr std::int32_t max_tensor_dims = 4;

// Reads the file front to back and knows how much of it is left; every step fails instead of
// reading past the end.
class RecordReader {
 public:
  RecordReader(std::FILE* file, std::uint64_t size) : file_(file), left_(size) {}

  std::uint64_t left() const { return left_; }

  bool read(void* destination, std::uint64_t bytes) {
    if (bytes > left_ || std::fread(destination, 1, bytes, file_) != bytes) return false;
    left_ -= bytes;
    return true;
  }

  template <typename T>
  bool read(T& value) {
    return read(&value, sizeof value);
  }

  bool skip(std::uint64_t bytes) {
    if (bytes > left_ || fseeko(file_, static_cast<off_t>(bytes), SEEK_CUR) != 0) return false;
    left_ -= bytes;
    return true;
  }

 private:
  std::FILE* file_;
  std::uint64_t left_;
};

bool header_is_complete(RecordReader& reader) {
  std::uint32_t magic = 0;
  if (!reader.read(magic) || magic != GGML_FILE_MAGIC) return false;
  std::int32_t hyper_parameters[hyper_parameter_count];
  return reader.read(hyper_parameters, sizeof hyper_parameters);
}

bool mel_filters_are_complete(RecordReader& reader) {
  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  if (!reader.read(n_mel) || !reader.read(n_fft) || n_mel < 0 || n_fft < 0) return false;
  return reader.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * sizeof(float));
}

bool vocabulary_is_complete(RecordReader& reader) {
  std::int32_t n_vocab = 0;
  if (!reader.read(n_vocab)) return false;
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::uint32_t length = 0;
    if (!reader.read(length) || !reader.skip(length)) return false;
  }
  return true;
}

// One tensor record: dimension count, name length, element type, dimensions, name, data.
bool tensor_is_complete(RecordReader& reader) {
  std::int32_t n_dims = 0;
  std::int32_t name_length = 0;
  std::int32_t type = 0;
  if (!reader.read(n_dims) || !reader.read(name_length) || !reader.read(type)) return false;
  if (n_dims < 0 || n_dims > max_tensor_dims || name_length < 0 || type < 0 || type >= GGML_TYPE_COUNT) {
    return false;
  }
  const auto element_type = static_cast<ggml_type>(type);
  if (ggml_blck_size(element_type) <= 0 || ggml_type_size(element_type) == 0) return false;  // a retired type

  std::uint64_t elements = 1;
  for (std::int32_t i = 0; i < n_dims; ++i) {
    std::int32_t extent = 0;
    if (!reader.read(extent) || extent < 0) return false;
    if (__builtin_mul_overflow(elements, std::uint64_t(extent), &elements)) return false;
  }
  if (!reader.skip(std::uint64_t(name_length))) return false;
  std::uint64_t data_bytes = 0;
  if (__builtin_mul_overflow(elements / std::uint64_t(ggml_blck_size(element_type)),
                             std::uint64_t(ggml_type_size(element_type)), &data_bytes)) {
    return false;
  }
  return reader.skip(data_bytes);
}

}  // namespace

bool whisper_model_file_is_complete(const char* path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  struct stat info {};
  if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;

  RecordReader reader(file.get(), std::uint64_t(info.st_size));
  if (!header_is_complete(reader) || !mel_filters_are_complete(reader) || !vocabulary_is_complete(reader)) {
    return false;
  }
  // whisper.cpp checks that the tensors are the ones the header calls for, but accepts none at all.
  int tensors = 0;
  while (reader.left() > 0) {
    if (!tensor_is_complete(reader)) return false;
    ++tensors;
  }
  return tensors > 0;
}

}  // namespace whisper_bridge
