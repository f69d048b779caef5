// A message's payload as a text to show: plain, or the JSON form with the
// time it was published, read strictly.
#include "mqtt/payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalimbor::mqtt {
namespace {

constexpr std::int64_t kNoon = 1797681600000;  // 2026-12-19T12:00:00Z

TEST(ParsePayload, PlainAndJsonFormsAndWhatIsRefused) {
  struct Case {
    std::string bytes;
    std::optional<Payload> payload;
    std::string problem;  // a part of it
  };
  const std::vector<Case> table = {
      {"Vitajte", Payload{"Vitajte"}, {}},
      {"Vitajte\r\n", Payload{"Vitajte"}, {}},
      {"Vitajte\n\n", Payload{"Vitajte\n"}, {}},
      {" {not json}", Payload{" {not json}"}, {}},
      {"", std::nullopt, "the message is empty"},
      {R"({"text": "Veselé Vianoce", "at": "2026-12-19T12:00:00Z"})", Payload{"Veselé Vianoce", kNoon}, {}},
      {"{\n \"at\" : \"2026-12-19T13:00:00.250+01:00\",\t\"text\":\"A\"\n}\n", Payload{"A", kNoon + 250}, {}},
      {R"({"text": ""})", Payload{""}, {}},
      {R"({"text": "\u0160\u00e9f \ud83d\ude00 \"\\\/"})", Payload{"Šéf 😀 \"\\/"}, {}},
      {R"({"text": "a\nb\t"})", Payload{"a\nb\t"}, {}},
      {"{}", std::nullopt, "has no \"text\""},
      {R"({"at": "2026-12-19T12:00:00Z"})", std::nullopt, "has no \"text\""},
      {R"({"text": "a", "text": "b"})", std::nullopt, "\"text\" twice"},
      {R"({"text": "a", "at": "2026-12-19T12:00:00Z", "at": "2026-12-19T12:00:00Z"})", std::nullopt, "\"at\" twice"},
      {R"({"text": "a", "color": "red"})", std::nullopt, "a member other than"},
      {R"({"text": 7})", std::nullopt, "at byte 10: no string where one belongs"},
      {R"({"text": null})", std::nullopt, "no string where one belongs"},
      {R"({"text": "a"} x)", std::nullopt, "at byte 15: more after the object"},
      {R"({"text": "a",})", std::nullopt, "no string where one belongs"},
      {R"({"text" "a"})", std::nullopt, "no ':' after a name"},
      {R"({"text": "a" "at": "b"})", std::nullopt, "neither ',' nor '}'"},
      {R"({"text": "a)", std::nullopt, "a string without its end"},
      {"{\"text\": \"a\nb\"}", std::nullopt, "a control character in a string"},
      {R"({"text": "\x41"})", std::nullopt, "an unknown escape"},
      {R"({"text": "\u00G1"})", std::nullopt, "four hexadecimal digits"},
      {R"({"text": "\u12"})", std::nullopt, "four hexadecimal digits"},
      {R"({"text": "\udc00"})", std::nullopt, "a low surrogate alone"},
      {R"({"text": "\ud83d"})", std::nullopt, "without its low one"},
      {R"({"text": "\ud83d\u0041"})", std::nullopt, "without its low one"},
      {R"({"text": "a", "at": "12:00"})", std::nullopt, "is no time such as"},
      {"{", std::nullopt, "no string where one belongs"},
      {R"({"text": "a")", std::nullopt, "neither ',' nor '}'"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.bytes);
    std::string problem;
    const std::optional<Payload> payload = ParsePayload(c.bytes, problem);
    EXPECT_EQ(payload, c.payload);
    if (!c.problem.empty()) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(ParseIsoTime, TheFormsTakenAndTheDaysThatAreNot) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  const std::vector<Case> table = {
      {"2026-12-19T12:00:00Z", kNoon},
      {"2026-12-19T12:00:00.5Z", kNoon + 500},
      {"2026-12-19T12:00:00.123456789Z", kNoon + 123},
      {"2026-12-19T13:30:00+01:30", kNoon},
      {"2026-12-19T10:00:00-02:00", kNoon},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2000-03-01T00:00:00Z", 951868800000},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-19T24:00:00Z", std::nullopt},
      {"2026-12-19T12:60:00Z", std::nullopt},
      {"2026-12-19T12:00:60Z", std::nullopt},
      {"2026-12-19T12:00:00", std::nullopt},
      {"2026-12-19 12:00:00Z", std::nullopt},
      {"2026-12-19T12:00:00.Z", std::nullopt},
      {"2026-12-19T12:00:00.1234567890Z", std::nullopt},
      {"2026-12-19T12:00:00+0100", std::nullopt},
      {"2026-12-19T12:00:00+24:00", std::nullopt},
      {"2026-12-19T12:00:00ZZ", std::nullopt},
      {"+026-12-19T12:00:00Z", std::nullopt},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIsoTime(c.text), c.ms);
  }
}

}  // namespace
}  // namespace kalimbor::mqtt
