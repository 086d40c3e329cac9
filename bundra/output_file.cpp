#include "bundra/output_file.hpp"

#include <fcntl.h>

#include "bundra/descriptor_write.hpp"
#include "bundra/overwrite.hpp"
#include "bundra/output_place.hpp"

namespace bundra {
namespace {

// Through the descriptor itself: its offset and its status flags are its holder's, shared with
// whoever else holds the same open file, so neither is touched, and the file is neither reopened
// nor truncated.
Written write_inherited(const OutputPlace& place, std::string_view bytes) {
  if (auto written = write_all(place.descriptor, bytes); !written) return written;
  return flush_data(place.descriptor, *place.existing);
}

// A device, a pipe or a FIFO, which waits here for its reader, or another process's open file.
Written write_straight(const OutputPlace& place, std::string_view bytes) {
  auto file = open_existing(place, 0);
  if (!file) return std::unexpected(std::move(file.error()));
  return overwrite(*std::move(file), bytes);
}

Written replace(const OutputPlace& place, std::string_view bytes, TemporaryFile temporary) {
  Written replaced = replace_output(place, bytes, temporary);
  const bool refused_by_folder = !replaced && (replaced.error().code == EACCES || replaced.error().code == EPERM);
  if (!refused_by_folder || !place.existing) return replaced;
  // In place, for a folder that lets no file be made or renamed in it. Not waiting: should a FIFO
  // have taken the regular file's place, the open fails rather than hangs, and the check of its
  // identity refuses it. Where the file cannot be opened either, the folder's refusal is the answer.
  auto file = open_existing(place, O_NOFOLLOW | O_NONBLOCK);
  if (!file) return replaced;
  return overwrite(*std::move(file), bytes);
}

}  // namespace

std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   TemporaryFile temporary) {
  std::expected<OutputPlace, WriteFailure> place = find_output_place(path);
  if (!place) return std::unexpected(std::move(place.error().text));
  Written written;
  switch (place->way) {
    case Way::Inherited: written = write_inherited(*place, bytes); break;
    case Way::Straight: written = write_straight(*place, bytes); break;
    case Way::Replace: written = replace(*place, bytes, temporary); break;
  }
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

}  // namespace bundra
