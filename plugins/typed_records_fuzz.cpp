// The typed record reader on its three documents: the plugin manifest, the pipeline document and
// the signed document. Every text ends in a record or an error positioned inside it; a manifest
// reads alike from text and from its generic value, with the same message apart from the forms
// that only text or only generic values can give; a signed document writes back as text that
// reads as the same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/pipeline_document.hpp"
#include "plugins/plugin_manifest.hpp"
#include "signed-docs/crypto_doc.hpp"
#include "support/json/position_check.hpp"
#include "support/json/reader.hpp"
#include "support/testing/fuzz_expect.hpp"

namespace {

using support::json::position_lies_in;
using support::testing::fuzz_expect;

std::string strip_position(const std::string& message) {
  return message.substr(0, message.rfind(" at line "));
}

// The forms that differ by nature. Text fails on an enumeration of the wrong JSON type, or on an
// over-long array form, with a syntax error; a generic value names the type or the length. An
// enumeration object with several keys fails in text on its first entry or on the second key,
// in a generic value on its size.
bool messages_agree(const std::string& from_text, const std::string& from_value) {
  const std::string text = strip_position(from_text);
  if (text == from_value) return true;
  if (from_value == "invalid value: map, expected map with a single key") {
    return text == "expected value" || text.starts_with("unknown variant ") || text.ends_with(", expected unit");
  }
  if (from_value.ends_with(", expected string or map")) return text == "expected value";
  if (from_value.ends_with(", expected fewer elements in array")) {
    return text == "trailing characters" || text == "trailing comma";
  }
  return false;
}

template <typename Read>
void expect_read_or_positioned(const Read& read, std::string_view text) {
  if (!read) fuzz_expect(position_lies_in(read.error(), text), "an error's position lies in the text");
}

void check_manifest(std::string_view text) {
  const auto from_text = plugins::parse_plugin_manifest(text);
  expect_read_or_positioned(from_text, text);
  const auto value = support::json::parse_value(text);
  if (!value) return;
  const auto from_value = plugins::plugin_manifest_from_value(*value);
  if (from_text) fuzz_expect(from_value && *from_value == *from_text, "a manifest reads alike from its generic value");
  // The generic value written out reads as text with the outcome of the generic value itself.
  for (const int indent : {-1, 2}) {
    const std::string written = value->dump(indent);
    const auto from_written = plugins::parse_plugin_manifest(written);
    fuzz_expect(from_written.has_value() == from_value.has_value(), "text and generic value agree on success");
    if (from_written) {
      fuzz_expect(*from_written == *from_value, "text and generic value give the same manifest");
    } else {
      fuzz_expect(messages_agree(to_string(from_written.error()), to_string(from_value.error())),
                  "text and generic value give the same message");
    }
  }
}

void check_crypto_doc(std::string_view text) {
  const auto document = signed_docs::parse_crypto_doc(text);
  expect_read_or_positioned(document, text);
  if (!document) return;
  const auto written = signed_docs::write_crypto_doc_pretty(*document);
  fuzz_expect(written.has_value(), "a document that reads can be written");
  const auto again = signed_docs::parse_crypto_doc(*written);
  fuzz_expect(again && *again == *document, "a written document reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_manifest(text);
  expect_read_or_positioned(plugins::parse_pipeline_document(text), text);
  check_crypto_doc(text);
  return 0;
}
