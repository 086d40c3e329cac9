#include "bundra/output/output_file.hpp"

#include <fcntl.h>

#include "bundra/output/descriptor_write.hpp"
#include "bundra/output/overwrite.hpp"
#include "bundra/output/output_place.hpp"

namespace bundra {
namespace {

// A device, a pipe or a FIFO, which waits here for its reader, or another process's open file.
Written write_straight(const OutputPlace& place, std::string_view bytes) {
  auto file = open_existing(place, 0);
  if (!file) return std::unexpected(std::move(file.error()));
  return overwrite(place, *std::move(file), bytes);
}

// The folder lets no file be made or renamed in it: one this user cannot write, another user's
// file in a sticky folder, a read-only mount with the output mounted writable on it.
bool refused_by_folder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The file cannot be renamed over: a mount point (a file bound in, as containers take one), or a
// file system without rename.
bool cannot_be_renamed_over(int error) { return error == EBUSY || error == EXDEV || error == ENOSYS; }

// Whether the replace failed where writing in place may still succeed: the folder refused a new
// file in it, the new file could not take the old one's permission bits, or it could not be
// renamed over the old one. Any other step's failure (a full disk, say) says nothing of that.
bool in_place_may_serve(const ReplaceFailure& failed) {
  const int refusal = failed.failure.code;
  switch (failed.step) {
    case ReplaceStep::MakeFile: return refused_by_folder(refusal);
    case ReplaceStep::KeepMode: return true;
    case ReplaceStep::Rename: return refused_by_folder(refusal) || cannot_be_renamed_over(refusal);
    case ReplaceStep::Fill:
    case ReplaceStep::Finish: return false;
  }
  return false;
}

Written replace(const OutputPlace& place, std::string_view bytes, TemporaryFile temporary) {
  std::expected<void, ReplaceFailure> replaced = replace_output(place, bytes, temporary);
  if (replaced) return {};
  ReplaceFailure& failed = replaced.error();
  if (!place.existing || !in_place_may_serve(failed)) return std::unexpected(std::move(failed.failure));
  // In place. Not waiting: should a FIFO have taken the regular file's place, the open fails
  // rather than hangs, and the check of its identity refuses it. Where the file cannot be opened
  // either, a folder's refusal is the answer; otherwise why the file cannot be written ("Read-only
  // file system") is.
  auto file = open_existing(place, O_NOFOLLOW | O_NONBLOCK);
  if (!file) {
    const int refusal = failed.failure.code;
    const bool folder_refused = failed.step != ReplaceStep::KeepMode && (refusal == EACCES || refusal == EPERM);
    return std::unexpected(std::move(folder_refused ? failed.failure : file.error()));
  }
  return overwrite(place, *std::move(file), bytes);
}

}  // namespace

std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   TemporaryFile temporary) {
  std::expected<OutputPlace, WriteFailure> place = find_output_place(path);
  if (!place) return std::unexpected(std::move(place.error().text));
  Written written;
  switch (place->way) {
    // Through the descriptor itself: its offset and its status flags are its holder's, shared with
    // whoever else holds the same open file, so neither is touched, and the file is neither
    // reopened nor truncated.
    case Way::Inherited: written = write_through(place->descriptor, bytes); break;
    case Way::Straight: written = write_straight(*place, bytes); break;
    case Way::Append: written = append(*place, bytes); break;
    case Way::Replace: written = replace(*place, bytes, temporary); break;
  }
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

}  // namespace bundra
