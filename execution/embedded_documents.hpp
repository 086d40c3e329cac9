#pragma once

#include <string_view>

// The Markdown documents of the audit action, compiled into the program from
// execution/documents/ when it is built (each function is named after its file).
namespace execution::documents {

// The skill documents, one per audit category.
std::string_view personal_brand_system();          // brand
std::string_view offer_value_ladder_system();      // offer
std::string_view brand_content_strategy_system();  // content
std::string_view audience_opportunity_system();    // audience

// How the generated audit must be shaped: a JSON email with `to`, `name` and `audit_result`.
std::string_view audit_result_format();

}  // namespace execution::documents
