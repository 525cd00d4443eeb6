/*
 * Turns one JSON line of a list into a job with options of its own. JobFromJsonLine copies the
 * run's options, ApplyFields lays the line's fields over the copy, and FieldValues turns each JSON
 * value into the text that ApplyOption takes. Checks on the whole line come after all fields are
 * in, so the order of the fields does not matter to them. An error ends up in the job itself, so a
 * bad line fails alone.
 */
#include "cli/JsonLine.h"

#include <json-glib/json-glib.h>

#include <cstdio>
#include <vector>

#include "base/GObjectPtr.h"
#include "cli/Messages.h"

namespace tolvane::cli {
namespace {

// A field's values as option values: one for a scalar, each of a list's.
Result<std::vector<std::string>> FieldValues(JsonNode* node, int number, const std::string& field,
                                             bool repeatable) {
  // Used for a field's single value and for each element of a list, so null and nested values are
  // refused in both places.
  auto scalar = [&](JsonNode* value) -> Result<std::string> {
    if (JSON_NODE_HOLDS_NULL(value)) return messages::ListFieldWrong(number, field, "is null");
    if (!JSON_NODE_HOLDS_VALUE(value)) {
      return messages::ListFieldWrong(number, field, "is an object or a list inside a list");
    }
    // Values become option text: 85 gives "85", true gives "1" and 1.5 gives "1.5".
    switch (json_node_get_value_type(value)) {
      case G_TYPE_STRING:
        return std::string(json_node_get_string(value));
      case G_TYPE_BOOLEAN:
        return std::string(json_node_get_boolean(value) ? "1" : "0");
      case G_TYPE_INT64:
        return std::to_string(json_node_get_int(value));
      default: {
        // A number with a fraction: its digits, which a whole-number option refuses.
        char digits[G_ASCII_DTOSTR_BUF_SIZE];
        // g_ascii_dtostr writes a point as the decimal mark whatever the locale.
        return std::string(g_ascii_dtostr(digits, sizeof digits, json_node_get_double(value)));
      }
    }
  };
  std::vector<std::string> values;
  if (JSON_NODE_HOLDS_ARRAY(node)) {
    if (!repeatable) {
      return messages::ListFieldWrong(number, field, "is a list, but the option is given once");
    }
    JsonArray* array = json_node_get_array(node);
    for (guint i = 0; i < json_array_get_length(array); ++i) {
      values.push_back(TOLVANE_TRY(scalar(json_array_get_element(array, i))));
    }
    // An empty list gives no values, so ApplyFields applies nothing for it and the option stays as
    // the run has it.
    return values;
  }
  if (JSON_NODE_HOLDS_OBJECT(node)) {
    return messages::ListFieldWrong(number, field, "is an object, not an option's value");
  }
  values.push_back(TOLVANE_TRY(scalar(node)));
  return values;
}

// The line's fields applied to `options`; `url` and `file` get what the
// line names its page and picture.
Status ApplyFields(JsonObject* object, int number, const Options& run, Options& options,
                   std::optional<std::string>& url, std::optional<std::string>& file) {
  GList* members = json_object_get_members(object);
  // Errors are gathered in `status` and not returned from inside the loop, because `members` must
  // be freed first. The loop condition stops at the first error.
  Status status = Ok{};
  for (GList* m = members; m != nullptr && status.ok(); m = m->next) {
    const std::string field = static_cast<const char*>(m->data);
    JsonNode* node = json_object_get_member(object, field.c_str());
    if (field == "url" || field == "output") {
      // The type is tested before the string is read, so a number or null is refused as an empty
      // text is.
      if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING ||
          !*json_node_get_string(node)) {
        status = messages::ListFieldWrong(number, field, "is not a text that is not empty");
      } else {
        (field == "url" ? url : file) = json_node_get_string(node);
      }
      continue;
    }
    const std::optional<OptionName> option = FindOptionName(field);
    auto values = FieldValues(node, number, field, option && option->repeatable);
    if (!values.ok()) {
      status = values.error();
      continue;
    }
    for (const std::string& value : values.value()) {
      Status applied = ApplyOption(options, field, value);
      if (!applied.ok()) {
        status = messages::ListLineOption(number, applied.error());
        break;
      }
    }
  }
  // Frees the list only; the names in it belong to the object.
  g_list_free(members);
  TOLVANE_TRY(status);
  // What the engine holds for all pages cannot change from one page to the next.
  const bool kept[] = {
      EffectiveScale(options) == EffectiveScale(run),
      options.page.color_scheme == run.page.color_scheme,
      options.page.headers == run.page.headers,
      options.memory_limit_mb == run.memory_limit_mb,
  };
  // Entry i names the field to blame when kept[i] is false, so both arrays must keep the same
  // order. The scale can change through two fields: "device" is blamed only when the device
  // differs and no scale is set.
  const char* names[] = {
      options.page.device != run.page.device && !options.page.scale ? "device" : "scale",
      "color-scheme", "header", "memory-limit"};
  // Values are compared, not whether a field was given, so a line that leaves the run's value as
  // it is passes.
  for (size_t i = 0; i < std::size(kept); ++i) {
    if (!kept[i]) return messages::ListFieldIsTheRuns(number, names[i]);
  }
  // Run after all fields are applied, since it judges the options in combination.
  TOLVANE_TRY(CheckOptionsTogether(options));
  return Ok{};
}

}  // namespace

Job JobFromJsonLine(std::string_view text, int number, const Options& run) {
  Job job;
  job.line = number;
  // Returns a copy of the job as filled so far, so a failure keeps the line number and whatever
  // page and file are already set.
  auto fail = [&job](Error error) {
    job.error = std::move(error);
    return job;
  };
  GObjectPtr<JsonParser> parser(json_parser_new());
  GError* raw = nullptr;
  // The length is passed because a string_view need not end in a NUL.
  if (!json_parser_load_from_data(parser.get(), text.data(), static_cast<gssize>(text.size()),
                                  &raw)) {
    const GErrorPtr error(raw);
    return fail(messages::ListLineNotJson(number, error->message));
  }
  JsonNode* root = json_parser_get_root(parser.get());
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
    return fail(messages::ListLineNotJson(number, "not an object"));
  }
  // The line's options start from the run's, without the run's page.
  auto options = std::make_shared<Options>(run);
  // A page left over from the run would make a line with "url" fail below as having two pages.
  options->html = nullptr;
  options->html_file.clear();
  options->base_url.clear();
  std::optional<std::string> url;
  std::optional<std::string> file;
  Status applied = ApplyFields(json_node_get_object(root), number, run, *options, url, file);
  // Copied before the result is checked, so a line that fails on an option still names its page
  // and picture if they were read before the bad field.
  if (url) job.url = *url;
  if (file) job.file = *file;
  if (!applied.ok()) return fail(applied.error());
  if (url && options->html) return fail(messages::ListLineHasTwoPages(number));
  if (!url && !options->html) return fail(messages::ListLineNeedsPage(number));
  if (!file) return fail(messages::ListLineNeedsOutput(number));
  // A page given as HTML has no "url" field, so its base address stands in as the job's.
  if (options->html) job.url = HtmlBaseUrl(*options);
  // Set last, so only a job that passed all checks carries options.
  job.options = std::move(options);
  return job;
}

}  // namespace tolvane::cli
