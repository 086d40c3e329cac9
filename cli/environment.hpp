// Where tovik reads its TOVIK_ variables from: the process environment in the program, a plain
// table in tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// The raw bytes of a variable, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

Environment process_environment();

// A fixed set of variables; every other name is unset.
Environment environment_of(std::map<std::string, std::string, std::less<>> variables);

// The variable's value when it is set and valid UTF-8; otherwise nothing.
std::optional<std::string> env_text(const Environment& env, std::string_view name);

}  // namespace cli
