#include "bundra/output/existing_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/output/earlier_package.hpp"
#include "bundra/output/output_place.hpp"
#include "support/io/system_error.hpp"

namespace bundra {
namespace {

// A file that grows while it is searched is followed to its new end this many times; one that
// keeps growing is not passed for searched.
constexpr int GROWTHS_FOLLOWED = 8;

// What the stretches of a file read so far show. Stretches that lie apart are searched apart, so
// that no copy of the key is pieced together across bytes that were not read.
class ContentSearch {
 public:
  ContentSearch(const PrivateKeyForms& private_key, std::span<const std::string_view> inputs)
      : private_key_(&private_key), inputs_(inputs), same_as_input_(inputs.size(), true) {}

  void observe(std::uint64_t offset, std::string_view bytes) {
    if (offset != end_ || !search_) {
      found_before_ = found();
      search_.emplace(*private_key_);
      whole_ = whole_ && offset == end_;
    }
    search_->observe(bytes);
    for (std::size_t input = 0; input < inputs_.size(); ++input) {
      const std::string_view expected = inputs_[input];
      same_as_input_[input] =
          same_as_input_[input] && offset <= expected.size() && expected.substr(offset, bytes.size()) == bytes;
    }
    end_ = offset + bytes.size();
  }

  // Where the last stretch read ended.
  std::uint64_t end() const { return end_; }
  bool found() const { return found_before_ || (search_ && search_->found()); }
  // The input that every byte read, from the first to the end, is a copy of.
  std::optional<std::size_t> copy_of_input() const {
    for (std::size_t input = 0; input < inputs_.size(); ++input) {
      if (whole_ && same_as_input_[input] && inputs_[input].size() == end_) return input;
    }
    return std::nullopt;
  }

 private:
  const PrivateKeyForms* private_key_;
  std::span<const std::string_view> inputs_;
  std::vector<bool> same_as_input_;
  std::optional<KeyCopySearch> search_;  // over the stretch that ends at end_
  std::uint64_t end_ = 0;
  bool whole_ = true;  // every byte before end_ was read
  bool found_before_ = false;
};

std::unexpected<std::string> last_error() { return std::unexpected(support::io::system_error_text(errno)); }

// Searched by pread, which leaves the offset that the package would be written at.
std::expected<ContentSearch, std::string> search_content(int fd, const PrivateKeyForms& private_key,
                                                         std::span<const std::string_view> inputs) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  ContentSearch content(private_key, inputs);
  // A file the size of an input is read whole, to be compared with it.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (std::ranges::none_of(inputs, [size](std::string_view input) { return input.size() == size; })) {
    ContentSearch walked(private_key, inputs);
    const std::optional<std::uint64_t> package_end =
        earlier_package_end(fd, size, [&walked](std::uint64_t offset, std::string_view bytes) { walked.observe(offset, bytes); });
    if (walked.found()) return walked;
    if (package_end) content = std::move(walked);
  }
  for (int growths = 0;; ++growths) {
    if (::fstat(fd, &info) != 0) return last_error();
    const auto end_before = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t from = content.end();
    std::expected<std::uint64_t, std::string> scanned = scan_regular_file(
        fd, [&content](std::string_view piece) { content.observe(content.end(), piece); }, from);
    if (scanned || content.found()) return content;
    if (scanned.error() != CHANGED_WHILE_READ) return std::unexpected(std::move(scanned.error()));
    // Grown (a log being written), what was read stands and the search goes on from its end: the
    // read went past the end the file had before. Shrunk, bytes that were read may have been
    // written anew.
    const bool grown = from <= end_before && content.end() > end_before;
    if (!grown || growths == GROWTHS_FOLLOWED) return std::unexpected(std::move(scanned.error()));
  }
}

}  // namespace

std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, const PrivateKeyForms& private_key,
                                              std::span<const std::string_view> inputs) {
  std::expected<OutputPlace, WriteFailure> place = find_output_place(path);
  if (!place || !place->existing || !S_ISREG(place->existing->st_mode)) return std::nullopt;
  ExistingOutput output{FileIdentity::of(*place->existing), OutputContent{}};
  // An append writes over nothing: a log that others keep writing to is appended to even where it
  // could not be searched to its end.
  bool appends = place->way == Way::Append;
  auto look_into = [&](int fd) {
    std::expected<ContentSearch, std::string> content = search_content(fd, private_key, inputs);
    if (content) {
      output.content = OutputContent{content->copy_of_input(), content->found()};
    } else if (!appends) {
      output.content = std::unexpected(std::move(content.error()));
    }
  };
  if (place->way == Way::Inherited) {
    // Read where it may be read.
    const int flags = ::fcntl(place->descriptor, F_GETFL);
    appends = flags >= 0 && (flags & O_APPEND) != 0;
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) look_into(place->descriptor);
    return output;
  }
  FileDescriptor file(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.is_open() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      FileIdentity::of(info) == output.identity) {
    look_into(file.get());
  }
  return output;
}

}  // namespace bundra
