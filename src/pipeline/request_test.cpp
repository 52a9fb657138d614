// Requests as the `process` command receives them, and the stage list each operation runs.
#include "pipeline/request.h"

#include <gtest/gtest.h>

#include "wire/args.h"

namespace lurafe::pipeline {
namespace {

// A fixed page id, so that scopes parsed from the bodies can be compared with the expected ones.
const std::string kPage = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const EntityId kPageId = *EntityId::parse(kPage);

TEST(PipelineRequest, ArgumentsOfProcess) {
  struct Case {
    std::string body;
    std::optional<Scope> scope;      // none: refused with `error`
    std::optional<Operation> operation;
    std::string error;
  };
  // The id as a quoted JSON string, spliced into the bodies below.
  const std::string page = "\"" + kPage + "\"";
  // The cases show that a scope parses from an object tagged by "scope" or from a two-element
  // array, that unknown fields such as "x" and a null "value" on project are ignored, and that an
  // empty stages list parses (operation_stages refuses it later). Each error names the argument
  // and the command.
  const std::vector<Case> cases = {
      {R"({"scope":{"scope":"project"},"operation":{"operation":"full"}})", Scope{wire::ScopeProject{}},
       Operation{wire::OperationFull{}}, ""},
      {R"({"scope":{"value":null,"scope":"project"},"operation":{"stage":"translation","operation":"through"}})",
       Scope{wire::ScopeProject{}}, Operation{wire::OperationThrough{Stage::Translation}}, ""},
      {R"({"scope":["pages",[)" + page + "," + page + R"(]],"operation":{"operation":"only","stage":"ocr","x":1}})",
       Scope{wire::ScopePages{{kPageId, kPageId}}}, Operation{wire::OperationOnly{Stage::Ocr}}, ""},
      {R"({"scope":{"scope":"region","value":{"page":)" + page +
           R"(,"bounds":{"x":120,"y":80,"width":300,"height":150}}},"operation":{"operation":"stages","stages":[]}})",
       Scope{wire::ScopeRegion{kPageId, {120, 80, 300, 150}}}, Operation{wire::OperationStages{}}, ""},
      {R"({"scope":{"scope":"pages"},"operation":{"operation":"full"}})", std::nullopt, std::nullopt,
       "invalid args `scope` for command `process`: missing field `value`"},
      {R"({"scope":{"scope":"project"},"operation":{"operation":"only","stage":"Detection"}})", Scope{wire::ScopeProject{}},
       std::nullopt,
       "invalid args `operation` for command `process`: unknown variant `Detection`, expected one of `detection`, "
       "`ocr`, `translation` or `inpainting`"},
      {R"({"scope":{"scope":"region","value":{"page":)" + page +
           R"(,"bounds":{"x":"1","y":0,"width":1,"height":1}}},"operation":{"operation":"full"}})",
       std::nullopt, std::nullopt, "invalid args `scope` for command `process`: invalid type: string \"1\", expected f64"},
      {R"({"operation":{"operation":"full"}})", std::nullopt, std::nullopt,
       "invalid args `scope` for command `process`: command process missing required key scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    wire::CallArgs args("process", c.body);
    auto scope = args.required<Scope>("scope");
    // A scope error ends the case before the operation is read, so a case that fails on its scope
    // needs no expected operation.
    ASSERT_EQ(scope.has_value(), c.scope.has_value()) << (scope ? "" : scope.error());
    if (!scope) {
      EXPECT_EQ(scope.error(), c.error);
      continue;
    }
    EXPECT_EQ(*scope, *c.scope);
    auto operation = args.required<Operation>("operation");
    ASSERT_EQ(operation.has_value(), c.operation.has_value()) << (operation ? "" : operation.error());
    // Reached only when the scope parsed; an operation error is compared against the same `error`
    // field.
    if (operation)
      EXPECT_EQ(*operation, *c.operation);
    else
      EXPECT_EQ(operation.error(), c.error);
  }
}

TEST(PipelineRequest, StagesOfEachOperation) {
  using S = Stage;
  const std::vector<S> all = {S::Detection, S::Ocr, S::Translation, S::Inpainting};
  // Duplicates and the order of a stages list are dropped, because the result follows pipeline
  // order; "through inpainting" runs only detection and inpainting.
  const std::vector<std::pair<Operation, std::vector<S>>> table = {
      {wire::OperationFull{}, all},
      {wire::OperationThrough{S::Detection}, {S::Detection}},
      {wire::OperationThrough{S::Ocr}, {S::Detection, S::Ocr}},
      {wire::OperationThrough{S::Translation}, {S::Detection, S::Ocr, S::Translation}},
      {wire::OperationThrough{S::Inpainting}, {S::Detection, S::Inpainting}},
      {wire::OperationOnly{S::Translation}, {S::Translation}},
      {wire::OperationStages{{S::Inpainting, S::Detection, S::Inpainting}}, {S::Detection, S::Inpainting}},
      {wire::OperationStages{{S::Inpainting, S::Translation, S::Ocr, S::Detection}}, all},
  };
  for (const auto& [op, want] : table) {
    auto got = operation_stages(op);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, want);
  }
  // An empty list parses but selects no stage, and it is refused with the fixed message.
  auto none = operation_stages(wire::OperationStages{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "at least one pipeline stage must be selected");
}

}  // namespace
}  // namespace lurafe::pipeline
