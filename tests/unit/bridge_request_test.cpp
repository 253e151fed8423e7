// Reading command calls: bounded nesting and packed byte arrays.
#include "base/bridge_request.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "framework/command_args.hpp"

using namespace quarvel;
using bridge_request::Shape;

namespace {

// Wraps inner in depth brackets on each side: nested(3) gives [[[1]]]. With inner "[" the text has
// one more opening bracket than closing ones, so it never balances.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

// Each case checks two things: too_deep names the argument key under which nesting passed the
// limit, is empty when the deep value sits outside args, and is absent within the limit; and the
// text still reads to an object. In the first case the id after the deep part reads back as 7, and
// the refusal names both the key and the command.
TEST(BridgeRequest, NestingBeyondTheLimitIsRefusedButTheCallStillReads) {
  const std::size_t deep = 100'000;
  struct Case {
    std::string text;
    Shape shape;
    std::optional<std::string> too_deep;
  };
  // The expected message below spells out 512 levels, so it matches only while kMaxDepth is 512.
  const std::size_t limit = bridge_request::kMaxDepth;
  for (const auto& c : std::vector<Case>{
           // The id comes after the deep part and is still read.
           {R"({"cmd":"read_text","args":{"path":)" + nested(deep) + R"(},"id":7})", Shape::Call, "path"},
           {R"({"path":)" + nested(deep) + "}", Shape::Args, "path"},
           {R"({"id":)" + nested(deep) + R"(,"cmd":"x"})", Shape::Call, ""},
           // At the limit exactly: the call, its args and limit - 2 arrays.
           {R"({"cmd":"x","args":{"k":)" + nested(limit - 2) + "}}", Shape::Call, std::nullopt},
           {R"({"cmd":"x","args":{"k":)" + nested(limit - 1) + "}}", Shape::Call, "k"},
       }) {
    auto parsed = bridge_request::parse(c.text, c.shape);
    EXPECT_EQ(parsed.too_deep, c.too_deep) << c.text.substr(0, 40);
    ASSERT_TRUE(parsed.value.is_object()) << c.text.substr(0, 40);
  }
  auto call = bridge_request::parse(R"({"cmd":"read_text","args":{"path":)" + nested(deep) + R"(},"id":7})",
                                    Shape::Call);
  EXPECT_EQ(call.value["id"], 7);
  EXPECT_EQ(bridge_request::too_deep_message(*call.too_deep, "read_text"),
            "invalid args `path` for command `read_text`: nested more than 512 levels deep");
  // Unbalanced text cannot be read at all, so the value is discarded rather than read to an
  // object.
  EXPECT_TRUE(bridge_request::parse(nested(deep, "["), Shape::Args).value.is_discarded());
}

// A bytes array in args is packed into binary only when every element is an integer from 0 to 255.
// Any other element, or a value that is not an array, stays as written, and shape::bytes then
// rejects it with the detail given. Packing happens alike whether the text is read as bare args or
// as a whole call.
TEST(BridgeRequest, ByteArraysArrivePackedAndOtherValuesAsWritten) {
  struct Case {
    std::string args;
    // What the bytes reader answers: the bytes, or the rejection detail.
    std::variant<std::vector<std::uint8_t>, std::string> read;
    bool packed;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"bytes":[0,1,255]})", std::vector<std::uint8_t>{0, 1, 255}, true},
           {R"({"bytes":[]})", std::vector<std::uint8_t>{}, true},
           {R"({"bytes":[1,256]})", "invalid value: integer `256`, expected u8", false},
           {R"({"bytes":[1,-1]})", "invalid value: integer `-1`, expected u8", false},
           {R"({"bytes":[1,2.5]})", "invalid type: floating point `2.5`, expected u8", false},
           {R"({"bytes":[1,"a"]})", "invalid type: string \"a\", expected u8", false},
           {R"({"bytes":[1,[2]]})", "invalid type: sequence, expected u8", false},
           {R"({"bytes":"ab"})", "invalid type: string \"ab\", expected a sequence", false},
       }) {
    json args = bridge_request::parse(c.args, Shape::Args).value;
    EXPECT_EQ(args["bytes"].is_binary(), c.packed) << c.args;
    json call =
        bridge_request::parse(R"({"id":1,"cmd":"write_bytes","args":)" + c.args + "}", Shape::Call).value;
    EXPECT_EQ(call["args"]["bytes"].is_binary(), c.packed) << c.args;
    // If a case holds the other variant alternative than the one reached, std::get throws and the
    // test fails.
    try {
      auto bytes = shape::bytes(args["bytes"]);
      EXPECT_EQ(std::get<std::vector<std::uint8_t>>(c.read), bytes) << c.args;
    } catch (const ShapeError& e) {
      EXPECT_EQ(std::get<std::string>(c.read), e.what()) << c.args;
    }
  }
  // Only the argument itself: a `bytes` key elsewhere stays an array.
  for (const auto& text :
       {R"({"id":1,"cmd":"x","args":{"o":{"bytes":[1]}}})", R"({"id":1,"cmd":"x","bytes":[1],"args":{}})"}) {
    json call = bridge_request::parse(text, Shape::Call).value;
    EXPECT_EQ(call.dump(), json::parse(text).dump()) << text;
  }
}
