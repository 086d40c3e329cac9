// The operating system's own description of an errno value, the reason that our failure
// messages end with ("No such file or directory").
#pragma once

#include <string>
#include <system_error>

namespace support::io {

inline std::string system_error_text(int error_number) { return std::generic_category().message(error_number); }

}  // namespace support::io
