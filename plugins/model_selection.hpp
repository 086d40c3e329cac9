#pragma once

#include <string>

namespace plugins {

// The host's choice of models, two endpoint ids that always come together.
struct ModelSelection {
  std::string routing_model;  // the routing call and the slot fallback "tovik.routing"
  std::string default_model;  // the direct answer and the slot fallback "tovik.default"

  bool operator==(const ModelSelection&) const = default;
};

}  // namespace plugins
