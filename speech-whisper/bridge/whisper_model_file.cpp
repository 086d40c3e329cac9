#include "speech-whisper/bridge/whisper_model_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ggml.h"
#include "speech-whisper/bridge/whisper_model_shapes.hpp"

namespace whisper_bridge {
namespace {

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

  // The next `bytes` bytes, or fewer when the file ends first (and then nothing is consumed).
  std::span<const std::byte> take(std::uint64_t bytes) {
    if (bytes > left_.size()) return {};
    const std::span<const std::byte> taken = left_.first(bytes);
    left_ = left_.subspan(bytes);
    return taken;
  }

 private:
  std::span<const std::byte> left_;
};

bool read_header(RecordReader& reader, WhisperHyperParameters& values) {
  std::uint32_t magic = 0;
  if (!reader.read(magic) || magic != GGML_FILE_MAGIC) return false;
  for (std::int32_t* value : {&values.n_vocab, &values.n_audio_ctx, &values.n_audio_state, &values.n_audio_head,
                              &values.n_audio_layer, &values.n_text_ctx, &values.n_text_state, &values.n_text_head,
                              &values.n_text_layer, &values.n_mels, &values.ftype}) {
    if (!reader.read(*value)) return false;
  }
  return true;
}

// whisper.cpp computes the spectrogram with the file's filter bank and hands it to an encoder
// sized by the header: one filter per mel band, one weight per frequency bin of its transform.
bool mel_filters_are_sound(RecordReader& reader, const WhisperHyperParameters& values) {
  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  if (!reader.read(n_mel) || !reader.read(n_fft)) return false;
  if (n_mel != values.n_mels || n_fft != whisper_frequency_bins) return false;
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

// One tensor record as the file declares it.
struct TensorRecord {
  std::string name;
  std::array<std::int64_t, max_tensor_dims> extents{1, 1, 1, 1};
  std::uint64_t data_bytes = 0;
};

// One tensor record: dimension count, name length, element type, dimensions, name, data.
std::optional<TensorRecord> read_tensor(RecordReader& reader) {
  std::int32_t n_dims = 0;
  std::int32_t name_length = 0;
  std::int32_t type = 0;
  if (!reader.read(n_dims) || !reader.read(name_length) || !reader.read(type)) return std::nullopt;
  if (n_dims < 0 || n_dims > max_tensor_dims || name_length < 0 || type < 0 || type >= GGML_TYPE_COUNT) {
    return std::nullopt;
  }
  const auto element_type = static_cast<ggml_type>(type);
  if (ggml_blck_size(element_type) <= 0 || ggml_type_size(element_type) == 0) return std::nullopt;  // a retired type

  TensorRecord record;
  std::int64_t elements = 1;
  for (std::int32_t i = 0; i < n_dims; ++i) {
    std::int32_t extent = 0;
    if (!reader.read(extent) || extent < 0) return std::nullopt;
    record.extents[i] = extent;
    // whisper.cpp counts the elements in 32 bits.
    if (__builtin_mul_overflow(elements, std::int64_t{extent}, &elements) || elements > INT32_MAX) return std::nullopt;
  }
  const std::span<const std::byte> name = reader.take(std::uint64_t(name_length));
  if (name.size() != std::size_t(name_length)) return std::nullopt;
  record.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  record.data_bytes = std::uint64_t(elements) / std::uint64_t(ggml_blck_size(element_type)) *
                      std::uint64_t(ggml_type_size(element_type));
  if (!reader.skip(record.data_bytes)) return std::nullopt;
  return record;
}

// Each tensor that whisper.cpp makes for the header once, with the extents it expects and the
// bytes it reads: a tensor that does not match would have it read its weights out of step.
bool tensors_match_header(const std::vector<TensorRecord>& records, const WhisperHyperParameters& values) {
  if (std::int64_t(records.size()) != whisper_tensor_count(values)) return false;
  std::optional<std::map<std::string, TensorShape>> expected = whisper_tensor_shapes(values);
  if (!expected) return false;
  for (const TensorRecord& record : records) {
    const auto shape = expected->find(record.name);
    if (shape == expected->end()) return false;  // unknown, or met before
    if (shape->second.extents != record.extents || data_bytes(shape->second) != record.data_bytes) return false;
    expected->erase(shape);
  }
  return true;
}

}  // namespace

bool whisper_model_file_is_sound(const char* path) {
  const MappedFile file(path);
  if (file.bytes().empty()) return false;
  RecordReader reader(file.bytes());
  WhisperHyperParameters values;
  if (!read_header(reader, values) || !mel_filters_are_sound(reader, values) || !vocabulary_is_complete(reader)) {
    return false;
  }
  std::vector<TensorRecord> records;
  while (reader.left() > 0) {
    std::optional<TensorRecord> record = read_tensor(reader);
    if (!record) return false;
    records.push_back(std::move(*record));
  }
  return tensors_match_header(records, values);
}

}  // namespace whisper_bridge
