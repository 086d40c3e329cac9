#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace plugins {

// What a tool may do. Declarations only: the tools listing prints them, nothing enforces them.
enum class ToolPermission : std::uint8_t { NetworkRead = 0, ModelUse = 1, EventEmit = 2 };

std::string_view to_string(ToolPermission permission);

struct ToolDescriptor {
  std::string id;  // versioned dotted id in the "tovik." namespace
  std::string title;
  std::string description;
  std::string input_schema;
  std::string output_schema;
  std::vector<ToolPermission> permissions;
  bool available = false;  // a plugin that requires an unavailable tool does not register

  bool operator==(const ToolDescriptor&) const = default;
};

// Host tools by id, iterated in byte order of the ids. A value: copies own their descriptors.
class ToolRegistry {
 public:
  using Map = std::map<std::string, ToolDescriptor, std::less<>>;

  // Stores the descriptor under its id, replacing any descriptor with that id.
  // (Named so because `register` is reserved in C++.)
  void register_tool(ToolDescriptor descriptor);

  const ToolDescriptor* find(std::string_view id) const;

  std::size_t size() const { return tools_.size(); }
  bool empty() const { return tools_.empty(); }
  Map::const_iterator begin() const { return tools_.begin(); }
  Map::const_iterator end() const { return tools_.end(); }

 private:
  Map tools_;
};

}  // namespace plugins

template <>
struct fmt::formatter<plugins::ToolPermission> : fmt::formatter<std::string_view> {
  auto format(plugins::ToolPermission permission, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(plugins::to_string(permission), ctx);
  }
};
