// The packer's one failure shape: a message worded once by the step that failed and passed on
// unchanged until main prints it after "bundra: ".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace bundra {

struct PackerError {
  std::string message;

  bool operator==(const PackerError&) const = default;
};

template <typename T>
using PackerResult = std::expected<T, PackerError>;

// A failure worded with fmt: `return packer_failure("failed to read {}: {}", path, reason);`.
template <typename... Args>
std::unexpected<PackerError> packer_failure(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(PackerError{fmt::format(format, std::forward<Args>(args)...)});
}

}  // namespace bundra

template <>
struct fmt::formatter<bundra::PackerError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const bundra::PackerError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
