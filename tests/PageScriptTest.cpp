// The page scripts as the program sends them, and the JSON their arguments
// travel in, checked in a JavaScript context of the test's own (no page, no
// display).
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "base/GObjectPtr.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"

namespace tolvane {
namespace {

bool Parses(JSCContext* context, const std::string& code) {
  return jsc_context_check_syntax(context, code.c_str(), static_cast<gssize>(code.size()),
                                  JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1,
                                  nullptr) == JSC_CHECK_SYNTAX_RESULT_SUCCESS;
}

// `code`'s value in `context`, as a string; an exception's message instead.
std::string Evaluate(JSCContext* context, const std::string& code) {
  GObjectPtr<JSCValue> value(
      jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size())));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::string message = std::string("exception: ") + jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
    return message;
  }
  GCharPtr text(jsc_value_to_string(value.get()));
  return text ? text.get() : "";
}

TEST(PageScriptTest, EveryScriptIsSentAsCodeThatDeclaresItsFunction) {
  GObjectPtr<JSCContext> context(jsc_context_new());
  for (const PageScript& script : page_scripts::kAll) {
    SCOPED_TRACE(script.name);
    // The engine makes the body an async function whose one parameter is args.
    const std::string call = "(async function (args) {" + ScriptCallBody(script) + "})";
    EXPECT_TRUE(Parses(context.get(), call));
    EXPECT_TRUE(Parses(context.get(), RunOnceSource(script)));
    // The source declares the function it is called by, and every function
    // that one calls; evaluated with the call cut off, nothing runs.
    const std::string declared =
        std::string("(function () {") + script.source + "\nreturn typeof " + script.name + ";})()";
    EXPECT_EQ(Evaluate(context.get(), declared), "function");
  }
}

TEST(PageScriptTest, CompositionsCarryTheScriptsTheyCall) {
  // A composition is sent with every script it calls, and the scripts those
  // call, declared before the call (prepareToEnlarge calls settledExtent,
  // which calls pageExtent).
  GObjectPtr<JSCContext> context(jsc_context_new());
  struct Case {
    const PageScript& script;
    const char* calls;
  };
  const Case cases[] = {
      {page_scripts::kPrepareToEnlarge,
       "freezeViewport, settleAnimations, expandScrollPane, pageReacts, settledExtent, pageExtent"},
      {page_scripts::kPrepareAtViewport,
       "waitForViewport, prepareToEnlarge, freezeViewport, settledExtent, pageExtent"},
      {page_scripts::kSettledAtViewport, "waitForViewport, contentSettled"},
      {page_scripts::kExtentAtViewport, "waitForViewport, settledExtent, pageExtent"},
      {page_scripts::kWalkThenMeasure,
       "scrollThrough, settledExtent, holdViewportSizes, settleAnimations, pageExtent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.name);
    const std::string names = std::string("(function () {") + c.script.source + "\nreturn [" +
                              c.calls + "].every(f => typeof f === 'function');})()";
    EXPECT_EQ(Evaluate(context.get(), names), "true");
  }
}

TEST(PageScriptTest, ArgumentsArriveAsTheValuesTheyWere) {
  GObjectPtr<JSCContext> context(jsc_context_new());
  struct Case {
    const char* name;
    ScriptArgs args;
    std::string json;
    std::string seen;  // JSON.stringify of what the script gets, element by element
  };
  std::vector<Case> cases;
  cases.push_back({"none", ScriptArgs(), "[]", ""});
  cases.push_back({"numbers", ScriptArgs().Int(640).Int(-1).Int(2147483647), "[640,-1,2147483647]",
                   "640|-1|2147483647"});
  cases.push_back({"quotes and backslashes", ScriptArgs().Text("[data-x=\"a\\\"b\"]"),
                   R"(["[data-x=\"a\\\"b\"]"])", R"("[data-x=\"a\\\"b\"]")"});
  cases.push_back({"control characters", ScriptArgs().Text("a\nb\tc\x01"),
                   R"(["a\u000ab\u0009c\u0001"])", R"("a\nb\tc\u0001")"});
  cases.push_back({"text that is not ASCII", ScriptArgs().Text("머리말 ✓ \xf0\x9f\x93\xb7"),
                   "[\"머리말 ✓ \xf0\x9f\x93\xb7\"]", "\"머리말 ✓ \xf0\x9f\x93\xb7\""});
  cases.push_back({"lists", ScriptArgs().Texts({"#a", "</script>"}).Texts({}).Text("hide"),
                   R"([["#a","</script>"],[],"hide"])", R"(["#a","</script>"]|[]|"hide")"});
  cases.push_back({"pairs", ScriptArgs().Pairs({{"overflow-x", "hidden"}, {"border", "none"}}),
                   R"([[["overflow-x","hidden"],["border","none"]]])",
                   R"([["overflow-x","hidden"],["border","none"]])"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.args.Json(), c.json);
    // As a script's call gets them: the text in a string parameter, spread
    // into the function's parameters.
    GObjectPtr<JSCValue> text(jsc_value_new_string(context.get(), c.args.Json().c_str()));
    jsc_context_set_value(context.get(), "args", text.get());
    EXPECT_EQ(Evaluate(context.get(),
                       "((...values) => values.map(v => JSON.stringify(v)).join('|'))"
                       "(...JSON.parse(args))"),
              c.seen);
  }
}

}  // namespace
}  // namespace tolvane
