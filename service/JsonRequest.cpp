/*
 * Converts a JSON request body into the name and value pairs of the query form, and builds the
 * JSON text of an error answer. ReadJsonCapture walks the object's fields, looks each up in the
 * option table to learn what kind of value it takes, and stops at the first one that does not fit.
 * Page HTML is kept apart from the pairs.
 */
#include "service/JsonRequest.h"

#include <json-glib/json-glib.h>

#include <cmath>
#include <cstdio>

#include "base/GObjectPtr.h"

namespace tolvane::cli {
namespace {

Error Bad(const std::string& line) { return MakeError(ErrorKind::kInvalidArgument, line); }

// A scalar field's value as the query form would give it.
Result<std::string> ValueText(const std::string& name, JsonNode* node) {
  // Null, objects and nested arrays stop here, so the value type is asked only of real scalars.
  if (!JSON_NODE_HOLDS_VALUE(node)) {
    return Bad("field \"" + name +
               "\" takes a string or a number (an array for a repeatable "
               "option)");
  }
  switch (json_node_get_value_type(node)) {
    case G_TYPE_STRING:
      return std::string(json_node_get_string(node));
    case G_TYPE_INT64:
      return std::to_string(json_node_get_int(node));
    case G_TYPE_DOUBLE: {
      const double value = json_node_get_double(node);
      char text[64];
      // Whole numbers below 1e15 are written without fraction or exponent, so 2.0 gives "2" and
      // 1.5e3 gives "1500". Others get 17 significant digits, enough to read the same double back.
      if (std::floor(value) == value && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
      } else {
        std::snprintf(text, sizeof text, "%.17g", value);
      }
      return std::string(text);
    }
    default:
      return Bad("field \"" + name + "\" takes a string or a number, not true or false");
  }
}

}  // namespace

Result<JsonCapture> ReadJsonCapture(const std::string& body) {
  GObjectPtr<JsonParser> parser(json_parser_new());
  GError* raw = nullptr;
  if (!json_parser_load_from_data(parser.get(), body.data(), static_cast<gssize>(body.size()),
                                  &raw)) {
    GErrorPtr error(raw);
    return Bad(std::string("the body is not JSON: ") + (error ? error->message : ""));
  }
  // The root still belongs to the parser, which must therefore live until the fields have been
  // read.
  JsonNode* root = json_parser_get_root(parser.get());
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
    return Bad("the body must be one JSON object: {\"url\": \"https://...\", ...}");
  }
  JsonObject* object = json_node_get_object(root);
  JsonCapture capture;
  GList* members = json_object_get_members(object);
  // The loop sits in a lambda so that its early returns, those of TOLVANE_TRY included, still pass
  // the g_list_free below before the error goes on to the caller.
  const Status read = [&]() -> Status {
    for (GList* item = members; item != nullptr; item = item->next) {
      const std::string field = static_cast<const char*>(item->data);
      std::string name = field;
      // Only the lookup name is changed: "wait_for" becomes "wait-for" for the table, while the
      // field as written is still needed to fetch the member and to name it in errors.
      for (char& c : name) c = c == '_' ? '-' : c;
      JsonNode* node = json_object_get_member(object, field.c_str());
      if (name == "html") {
        if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
          return Bad("field \"html\" takes the page's HTML as a string");
        }
        capture.html = json_node_get_string(node);
        continue;
      }
      const std::optional<OptionName> option = FindOptionName(name);
      if (name != "url" && !option) return Bad("unknown field \"" + field + "\"");
      // The test for "url" must come first, because option may be empty for it and is dereferenced
      // only on the right-hand side.
      const bool takes_value = name == "url" || option->takes_value;
      if (!takes_value) {
        if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_BOOLEAN) {
          return Bad("field \"" + field + "\" is a flag: true or false");
        }
        // A false flag is passed on as "0" rather than dropped.
        capture.pairs.emplace_back(name, json_node_get_boolean(node) ? "1" : "0");
      } else if (JSON_NODE_HOLDS_ARRAY(node)) {
        if (name == "url" || !option->repeatable) {
          return Bad("field \"" + field + "\" takes one value, not an array");
        }
        JsonArray* array = json_node_get_array(node);
        for (guint i = 0; i < json_array_get_length(array); ++i) {
          // Each element becomes a pair of its own under the same name, in array order; an empty
          // array adds none.
          capture.pairs.emplace_back(
              name, TOLVANE_TRY(ValueText(field, json_array_get_element(array, i))));
        }
      } else {
        capture.pairs.emplace_back(name, TOLVANE_TRY(ValueText(field, node)));
      }
    }
    return Ok{};
  }();
  g_list_free(members);
  TOLVANE_TRY(read);
  return capture;
}

// The text goes through the JSON builder, so quotes, backslashes and line breaks in it are
// escaped.
std::string JsonError(const std::string& text, int status) {
  GObjectPtr<JsonBuilder> builder(json_builder_new());
  json_builder_begin_object(builder.get());
  json_builder_set_member_name(builder.get(), "error");
  json_builder_add_string_value(builder.get(), text.c_str());
  json_builder_set_member_name(builder.get(), "status");
  json_builder_add_int_value(builder.get(), status);
  json_builder_end_object(builder.get());
  JsonNode* root = json_builder_get_root(builder.get());
  GObjectPtr<JsonGenerator> generator(json_generator_new());
  json_generator_set_root(generator.get(), root);
  // The builder handed over its own reference to the root and the generator keeps a copy, so this
  // reference is released here.
  json_node_unref(root);
  GCharPtr json(json_generator_to_data(generator.get(), nullptr));
  return std::string(json.get()) + "\n";
}

}  // namespace tolvane::cli
