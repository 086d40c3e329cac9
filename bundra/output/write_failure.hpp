// Why a write of the output failed: the system's error number, which tells a folder's refusal
// apart from a full disk, and the text the caller is given.
#pragma once

#include <cerrno>
#include <expected>
#include <string>

#include "support/io/system_error.hpp"

namespace bundra {

struct WriteFailure {
  int code = 0;
  std::string text;
};

using Written = std::expected<void, WriteFailure>;

inline std::unexpected<WriteFailure> write_failure(int error) {
  return std::unexpected(WriteFailure{error, support::io::system_error_text(error)});
}

inline std::unexpected<WriteFailure> last_write_failure() { return write_failure(errno); }

// The file found at the output's name is no longer there when it is opened or locked.
inline std::unexpected<WriteFailure> output_changed() {
  return std::unexpected(WriteFailure{0, "the output changed while it was opened"});
}

}  // namespace bundra
