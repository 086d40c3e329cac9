/*
 * Holds the three JSON documents of the built-in plugins as raw string literals: two plugin
 * manifests and one pipeline document. Each function returns a string_view over a literal with
 * static storage, so the view stays valid for the whole run and callers may parse it as often as
 * they like. builtin_plugins.cpp reads the manifests with parse_plugin_manifest and the pipeline
 * with parse_pipeline_document. A test requires each text to equal its own two-space-indented dump
 * plus a final line feed, with the top-level keys in a fixed order, so a hand edit must keep that
 * exact layout.
 */
#include "plugins/builtin_plugin_texts.hpp"

namespace plugins {

// A Wasm plugin with one action whose model_slot names one of the two declared slots; the registry
// lists that action under an id prefixed with the plugin id and a dot.
std::string_view builtin_audit_manifest_text() {
  // The json delimiter lets the text contain a )" sequence without ending the literal; the line
  // feed before the closing delimiter belongs to the text, which the layout test relies on.
  return R"json({
  "kind": "wasm",
  "plugin": {
    "id": "quorvel_audit",
    "name": "Quorvel Audit",
    "version": "0.1.0",
    "plugin_api": "tovik.plugin.v1",
    "description": "Quorvel Audit-compatible Wasm plugin for structured audit flows."
  },
  "actions": [
    {
      "id": "generate_audit",
      "title": "Generate audit",
      "description": "Generate structured audit JSON for brand, offer, content, or audience.",
      "input_schema": "quorvel_audit.generate.input.v1",
      "output_schema": "quorvel_audit.result.output.v1",
      "model_slot": "audit_generation",
      "required_tools": [
        "tovik.model.chat.v1"
      ]
    }
  ],
  "model_slots": [
    {
      "id": "category_router",
      "fallback": "tovik.routing",
      "required": true
    },
    {
      "id": "audit_generation",
      "fallback": "tovik.default",
      "required": true
    }
  ],
  "requirements": {
    "tovik": "^0.1.0",
    "tools": {
      "required": [
        "tovik.model.chat.v1"
      ],
      "optional": [
        "tovik.http.request.v1"
      ]
    },
    "plugins": {
      "required": [],
      "optional": []
    }
  },
  "config": {
    "public_schema": "quorvel_audit.public_config.v1",
    "secret_schema": "quorvel_audit.secret_config.v1",
    "public_settings": [
      {
        "key": "default_language",
        "title": "Default language",
        "description": "Preferred language for generated audit JSON when the user does not specify one.",
        "value_kind": "string",
        "required": false,
        "default_value": "auto"
      }
    ],
    "secret_settings": []
  },
  "entrypoint": {
    "wasm": "plugin.wasm",
    "wasm_abi": 1,
    "dev": "build/wasm/quorvel_audit_plugin.wasm",
    "pipeline": null
  },
  "files": []
}
)json";
}

// A pipeline plugin that declares no actions and no model slots, and whose entrypoint names only
// the pipeline file, with the Wasm fields null; the registry still gives its record one
// run_pipeline action and one slot per pipeline step, as the tests show.
std::string_view builtin_systems_manifest_text() {
  return R"json({
  "kind": "pipeline",
  "plugin": {
    "id": "quorvel_systems",
    "name": "Quorvel Systems",
    "version": "0.1.0",
    "plugin_api": "tovik.plugin.v1",
    "description": "Declarative pipeline plugin for Quorvel audience, brand, offer, content, and design systems."
  },
  "actions": [],
  "model_slots": [],
  "requirements": {
    "tovik": "^0.1.0",
    "tools": {
      "required": [
        "tovik.model.chat.v1"
      ],
      "optional": [
        "tovik.http.request.v1"
      ]
    },
    "plugins": {
      "required": [],
      "optional": []
    }
  },
  "config": {
    "public_schema": null,
    "secret_schema": null,
    "public_settings": [],
    "secret_settings": []
  },
  "entrypoint": {
    "wasm": null,
    "wasm_abi": null,
    "dev": null,
    "pipeline": "pipeline.json"
  },
  "files": []
}
)json";
}

// Six steps run in order with a checkpoint after each; no step names a model_slot, so each reads
// as an empty slot, and each skill_path is "skills/" plus the step title plus ".md", a rule a test
// checks step by step.
std::string_view builtin_systems_pipeline_text() {
  // Three required inputs, two optional inputs and three instructions, the counts a test checks;
  // "json_object" reads as AiPluginPipelineOutputFormat::JsonObject.
  return R"json({
  "checkpoint": "after_each_step",
  "input": {
    "required": [
      {
        "id": "business",
        "title": "Business or project",
        "description": "What business, product, service, expertise, or project should be analyzed."
      },
      {
        "id": "audience",
        "title": "Audience",
        "description": "Who the product or brand is for: segment, role, maturity level, market, or client type."
      },
      {
        "id": "goal",
        "title": "Launch goal",
        "description": "What the user wants from the pipeline: audit, positioning, offer, content, brand system, or another outcome."
      }
    ],
    "optional": [
      {
        "id": "constraints",
        "title": "Constraints",
        "description": "Team size, budget, timeline, channels, current audience, experience, forbidden directions, or other limits."
      },
      {
        "id": "assets",
        "title": "Materials",
        "description": "Links, exports, current products, content, website, competitors, or notes that should be considered."
      }
    ],
    "instructions": [
      "If it is unclear what the project is or who the system is being built for, ask for clarification before step one.",
      "If the launch goal is not stated directly but can be inferred confidently from the user request, you may start.",
      "Do not require optional fields to begin."
    ]
  },
  "output": {
    "format": "json_object"
  },
  "steps": [
    {
      "id": "audience-opportunity-system",
      "title": "Audience & Opportunity System",
      "skill_path": "skills/Audience & Opportunity System.md",
      "output": {
        "schema": "quorvel_systems.audience.output.v1"
      }
    },
    {
      "id": "personal-brand-system",
      "title": "Personal Brand System",
      "skill_path": "skills/Personal Brand System.md",
      "output": {
        "schema": "quorvel_systems.brand.output.v1"
      }
    },
    {
      "id": "offer-value-ladder-system",
      "title": "Offer & Value Ladder System",
      "skill_path": "skills/Offer & Value Ladder System.md",
      "output": {
        "schema": "quorvel_systems.offers.output.v1"
      }
    },
    {
      "id": "brand-content-strategy-system",
      "title": "Brand Content Strategy System",
      "skill_path": "skills/Brand Content Strategy System.md",
      "output": {
        "schema": "quorvel_systems.content_strategy.output.v1"
      }
    },
    {
      "id": "content-opportunity-system",
      "title": "Content Opportunity System",
      "skill_path": "skills/Content Opportunity System.md",
      "output": {
        "schema": "quorvel_systems.content_opportunities.output.v1"
      }
    },
    {
      "id": "brand-design",
      "title": "Brand Design",
      "skill_path": "skills/Brand Design.md",
      "output": {
        "schema": "quorvel_systems.design.output.v1"
      }
    }
  ]
}
)json";
}

}  // namespace plugins
