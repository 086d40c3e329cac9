#include "speech-whisper/bridge/whisper_model_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "ggml.h"

namespace whisper_bridge {
namespace {

constexpr int hyper_parameter_count = 11;  // vocabulary size, audio and text shapes, mels, ftype
constexpr std::int32_t max_tensor_dims = 4;

// A read-only map of a whole regular file: no byte is read until it is looked at. Empty when the
// file cannot be mapped (missing, not a regular file, empty).
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      const auto size = static_cast<std::size_t>(info.st_size);
      void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) bytes_ = {static_cast<const std::byte*>(mapped), size};
    }
    close(fd);
  }
  ~MappedFile() {
    if (!bytes_.empty()) munmap(const_cast<std::byte*>(bytes_.data()), bytes_.size());
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  std::span<const std::byte> bytes_;
};

// Walks the file front to back; every step fails instead of reading past the end.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::byte> file) : left_(file) {}

  std::uint64_t left() const { return left_.size(); }

  template <typename T>
  bool read(T& value) {
    if (left_.size() < sizeof value) return false;
    std::memcpy(&value, left_.data(), sizeof value);
    left_ = left_.subspan(sizeof value);
    return true;
  }

  bool skip(std::uint64_t bytes) {
    if (bytes > left_.size()) return false;
    left_ = left_.subspan(bytes);
    return true;
  }

 private:
  std::span<const std::byte> left_;
};

bool header_is_complete(RecordReader& reader) {
  std::uint32_t magic = 0;
  if (!reader.read(magic) || magic != GGML_FILE_MAGIC) return false;
  std::int32_t hyper_parameters[hyper_parameter_count];
  return reader.read(hyper_parameters);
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
  const MappedFile file(path);
  if (file.bytes().empty()) return false;
  RecordReader reader(file.bytes());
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
