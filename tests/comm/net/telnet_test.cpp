// The telnet and COM-PORT client as pure state, fed the byte streams that
// servers send, friendly and hostile.
#include "comm/net/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm.h"
#include "comm/net_name.h"
#include "comm/platform/platform.h"
#include "support/hex.h"

namespace kalimbor::testing {
namespace {

using comm::net::TelnetClient;
using Bytes = std::vector<std::uint8_t>;

void Feed(TelnetClient& client, const Bytes& bytes) { client.Feed(std::as_bytes(std::span(bytes))); }

// What ser2net 4.3 sends on accept: WILL SGA, DO SGA, WILL ECHO, DONT ECHO,
// DO BINARY, WILL BINARY, DO COM-PORT.
const Bytes kSer2netHello = {255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                             1,   255, 253, 0,   255, 251, 0,   255, 253, 44};

TEST(TelnetClientTest, AgreesWithSer2netAndRefusesWhatItNeverTakes) {
  TelnetClient client;
  EXPECT_EQ(HexOf(client.Greeting()), "ff fb 00 ff fd 00 ff fb 2c") << "WILL BINARY, DO BINARY, WILL COM-PORT";
  EXPECT_FALSE(client.Negotiated());
  Feed(client, kSer2netHello);
  EXPECT_TRUE(client.Negotiated());
  EXPECT_TRUE(client.ComPortAccepted());
  EXPECT_TRUE(client.BinaryAccepted());
  // SGA from the server is taken, our SGA and the server's ECHO refused;
  // the answers to our own requests call for no reply.
  EXPECT_EQ(HexOf(client.TakeReplies()), "ff fd 03 ff fc 03 ff fe 01");
  EXPECT_EQ(client.TakeReplies(), "") << "taken once";

  Feed(client, kSer2netHello);
  EXPECT_EQ(HexOf(client.TakeReplies()), "ff fc 03 ff fe 01")
      << "a state confirmed again calls for no reply; refusals are repeated";
}

TEST(TelnetClientTest, AServerThatRefusesTheComPortOption) {
  TelnetClient client;
  (void)client.Greeting();
  Feed(client, {255, 253, 0, 255, 251, 0, 255, 254, 44});
  EXPECT_TRUE(client.Negotiated());
  EXPECT_FALSE(client.ComPortAccepted());
  EXPECT_TRUE(client.BinaryAccepted());
  EXPECT_EQ(client.TakeReplies(), "") << "DONT for an option asked for is an answer, not a request";
}

TEST(TelnetClientTest, AnswersAndModemStateNotices) {
  TelnetClient client;
  // SET-BAUDRATE answered 9600, SET-CONTROL answered DTR OFF; a baud rate
  // whose bytes include 0xFF arrives doubled.
  Feed(client, {255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 105, 9, 255, 240});
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).count, 1U);
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).size, 4U);
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).value[2], 0x25);
  EXPECT_EQ(client.AnswerTo(comm::net::kSetControl).value[0], 9);
  Feed(client, {255, 250, 44, 101, 0, 0, 255, 255, 0xFE, 255, 240});
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).count, 2U);
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).value[2], 0xFF);

  // DSR on (level 0x20, delta 0x02), then CTS and RLSD on with no delta.
  Feed(client, {255, 250, 44, 107, 0x22, 255, 240});
  EXPECT_EQ(client.ModemLevels(), comm::ModemLines{.dsr = true});
  EXPECT_EQ(client.TakeModemEvents(), comm::event::kDsr);
  EXPECT_EQ(client.TakeModemEvents(), 0U) << "taken once";
  Feed(client, {255, 250, 44, 107, 0xB0, 255, 240});
  EXPECT_EQ(client.ModemLevels(), (comm::ModemLines{.cts = true, .dsr = true, .dcd = true}));
  EXPECT_EQ(client.TakeModemEvents(), comm::event::kCts | comm::event::kDcd);
  // DSR went off and on again between two notices: only its delta says so.
  Feed(client, {255, 250, 44, 107, 0xB2, 255, 240});
  EXPECT_EQ(client.TakeModemEvents(), comm::event::kDsr);
}

// The server speaks first: the greeting asks only for what the server's own
// requests have left open, so that each request still gets its answer.
TEST(TelnetClientTest, AGreetingAfterTheServerSpokeAsksOnlyWhatIsOpen) {
  {
    TelnetClient client;
    Feed(client, kSer2netHello);
    EXPECT_EQ(HexOf(client.TakeReplies()), "ff fd 03 ff fc 03 ff fe 01 ff fb 00 ff fd 00 ff fb 2c")
        << "the answers to its requests are all it needs";
    EXPECT_EQ(client.Greeting(), "");
    EXPECT_TRUE(client.Negotiated());
    EXPECT_TRUE(client.ComPortAccepted());
    EXPECT_TRUE(client.BinaryAccepted());
  }
  {
    // python3-serial's example server writes each request on its own: the
    // greeting may go after the first of them only.
    TelnetClient client;
    Feed(client, {255, 251, 1});  // WILL ECHO
    EXPECT_EQ(HexOf(client.Greeting()), "ff fb 00 ff fd 00 ff fb 2c");
    Feed(client, {255, 251, 3, 255, 253, 0, 255, 251, 44});  // WILL SGA, DO BINARY, WILL COM-PORT
    EXPECT_FALSE(client.Negotiated()) << "DO BINARY crossed our WILL; our DO and WILL COM-PORT wait for answers";
    Feed(client, {255, 251, 0, 255, 253, 44});  // its answers: WILL BINARY, DO COM-PORT
    EXPECT_TRUE(client.Negotiated());
    EXPECT_TRUE(client.ComPortAccepted());
    EXPECT_TRUE(client.BinaryAccepted());
    EXPECT_EQ(HexOf(client.TakeReplies()), "ff fe 01 ff fd 03 ff fe 2c")
        << "ECHO refused, SGA taken, the server's own COM-PORT refused; no answer to an answer";
  }
  {
    // A refusal before we asked stands: asking again would get no answer.
    TelnetClient client;
    Feed(client, {255, 254, 44});  // DONT COM-PORT
    EXPECT_EQ(HexOf(client.Greeting()), "ff fb 00 ff fd 00");
    Feed(client, {255, 253, 0, 255, 251, 0});
    EXPECT_TRUE(client.Negotiated());
    EXPECT_FALSE(client.ComPortAccepted());
  }
}

struct OpeningCase {
  const char* what;
  Bytes bytes;
  bool ended;  // the look is over after them
  comm::net::TelnetOpening::Verdict verdict;
};

// Only a telnet server's opening, as the very first bytes, is telnet: a
// device's bytes may hold 0xFF anywhere.
TEST(TelnetOpeningTest, OnlyATelnetServersOpeningIsTelnet) {
  using Verdict = comm::net::TelnetOpening::Verdict;
  const std::vector<OpeningCase> cases = {
      {"ser2net's opening", kSer2netHello, false, Verdict::kTelnet},
      {"python3-serial's example server",
       {255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 251, 44},
       false,
       Verdict::kTelnet},
      {"two requests, then data", {255, 253, 44, 255, 251, 0, 'P', 'o'}, false, Verdict::kTelnet},
      {"one request, the rest on its way", {255, 253, 44}, false, Verdict::kUndecided},
      {"one request and nothing more", {255, 253, 44}, true, Verdict::kTelnet},
      {"one request, then data", {255, 253, 44, 'A'}, false, Verdict::kNotTelnet},
      {"a lone 0xFF", {255}, true, Verdict::kNotTelnet},
      {"a request cut short", {255, 253}, true, Verdict::kNotTelnet},
      {"an escaped 0xFF", {255, 255, 1}, false, Verdict::kNotTelnet},
      {"an option no server opens with", {255, 253, 99, 255, 251, 1}, false, Verdict::kNotTelnet},
      {"a subnegotiation first", {255, 250, 44, 107, 0x22, 255, 240}, false, Verdict::kNotTelnet},
      {"another command first", {255, 241, 255, 253, 1, 255, 251, 1}, false, Verdict::kNotTelnet},
      {"a byte before the requests", {0, 255, 253, 1, 255, 251, 1}, false, Verdict::kNotTelnet},
      {"nothing", {}, true, Verdict::kNotTelnet},
  };
  for (const OpeningCase& c : cases) {
    SCOPED_TRACE(c.what);
    // At once, and a byte at a time: the reads may cut anywhere.
    comm::net::TelnetOpening whole;
    whole.Feed(std::as_bytes(std::span(c.bytes)));
    comm::net::TelnetOpening pieces;
    for (const std::uint8_t byte : c.bytes) pieces.Feed(std::as_bytes(std::span(&byte, 1)));
    for (comm::net::TelnetOpening* opening : {&whole, &pieces}) {
      if (c.ended) opening->End();
      EXPECT_EQ(opening->verdict(), c.verdict);
      EXPECT_EQ(opening->Begun(), c.verdict == Verdict::kUndecided) << "an opening begun has its next bytes on the way";
      const Bytes more = {255, 253, 1, 255, 251, 1, 'x'};
      opening->Feed(std::as_bytes(std::span(more)));
      opening->End();
      if (c.verdict != Verdict::kUndecided) {
        EXPECT_EQ(opening->verdict(), c.verdict) << "decided once";
      }
    }
  }
}

struct HostileCase {
  const char* name;
  std::vector<Bytes> chunks;  // fed one after another
  std::string replies;        // hex of the replies they call for
  std::uint32_t baud_answers = 0;
  std::size_t data_dropped = 0;
};

// After each stream, a well-formed SET-BAUDRATE answer must still be read:
// the parser is back in step.
const Bytes kBaudAnswer = {255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240};

Bytes Repeated(std::uint8_t byte, std::size_t count) {
  Bytes bytes(count, byte);
  return bytes;
}

Bytes EndlessSubnegotiation() {
  Bytes bytes = {255, 250, 44, 101};
  const Bytes filler = Repeated(0x41, 1 << 20);
  bytes.insert(bytes.end(), filler.begin(), filler.end());
  return bytes;
}

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerTest, StaysBoundedAndInStep) {
  const HostileCase& c = GetParam();
  TelnetClient client;
  for (const Bytes& chunk : c.chunks) Feed(client, chunk);
  Feed(client, kBaudAnswer);
  EXPECT_EQ(HexOf(client.TakeReplies()), c.replies);
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).count, c.baud_answers + 1);
  EXPECT_EQ(client.AnswerTo(comm::net::kSetBaudRate).value[3], 0x80) << "the last answer is the one kept";
  EXPECT_EQ(client.DataDropped(), c.data_dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostileServerTest,
    ::testing::Values(
        // IAC, then the verb, then the option, each in a read of its own.
        HostileCase{"TruncatedIac", {{0x41, 255}, {253}, {99}}, "ff fc 63", 0, 1},
        HostileCase{"TruncatedSubnegotiation", {{255, 250}, {44, 101, 0, 0}, {0x25, 0x80, 255}, {240}}, "", 1, 0},
        // A megabyte without IAC SE: kept to the cap, then ended by the
        // next command, whose answer is read.
        HostileCase{"EndlessSubnegotiation", {EndlessSubnegotiation()}, "", 1, 0},
        HostileCase{"UnknownOptions",
                    {{255, 253, 99, 255, 251, 99, 255, 254, 99, 255, 252, 99, 255, 250, 99, 1, 2, 255, 240}},
                    "ff fc 63 ff fe 63",
                    0,
                    0},
        // Unknown COM-PORT answers, a notice of the wrong size, an answer
        // to a command there is none of.
        HostileCase{"BrokenComPortMessages",
                    {{255, 250, 44,  255, 255, 255, 240, 255, 250, 44,  107, 255, 240, 255, 250, 44, 107,
                      1,   2,   255, 240, 255, 250, 44,  200, 1,   255, 240, 255, 250, 44,  255, 240}},
                    "",
                    0,
                    0},
        HostileCase{"DataFlood", {Repeated(0x55, 1 << 20), {255, 255, 0x0D, 0x0A}}, "", 0, (1U << 20U) + 3},
        // Thousands of requests against a client that never sends its
        // replies: the replies waiting stay within the cap.
        HostileCase{"RequestFlood",
                    {[] {
                      Bytes bytes;
                      for (int i = 0; i < 10000; ++i) bytes.insert(bytes.end(), {255, 253, 99});
                      return bytes;
                    }()},
                    [] {
                      std::string hex;
                      for (std::size_t i = 0; i < TelnetClient::kMaxReplies / 3; ++i) {
                        hex += hex.empty() ? "ff fc 63" : " ff fc 63";
                      }
                      return hex;
                    }(),
                    0,
                    0}),
    [](const ::testing::TestParamInfo<HostileCase>& param_info) { return std::string(param_info.param.name); });

TEST(TelnetClientTest, ANoticeCutAtTheCapIsNotTaken) {
  TelnetClient client;
  Bytes notice = {255, 250, 44, 107, 0x20};
  const Bytes filler = Repeated(0, comm::net::TelnetParser::kMaxSubnegotiation);
  notice.insert(notice.end(), filler.begin(), filler.end());
  notice.insert(notice.end(), {255, 240});
  Feed(client, notice);
  EXPECT_EQ(client.ModemLevels(), comm::ModemLines{});
  EXPECT_EQ(client.TakeModemEvents(), 0U);
}

TEST(TelnetClientTest, CommandsAndDataDoubleEvery0xFF) {
  const std::vector<std::uint8_t> baud = {0, 0, 0xFF, 0x01};
  EXPECT_EQ(HexOf(TelnetClient::Command(comm::net::kSetBaudRate, baud)), "ff fa 2c 01 00 00 ff ff 01 ff f0");
  std::string out;
  const std::vector<std::uint8_t> frame = {0x00, 0x41, 0xFF, 0x00, 0xFF};
  comm::net::AppendEscaped(out, std::as_bytes(std::span(frame)));
  EXPECT_EQ(HexOf(out), "00 41 ff ff 00 ff ff");
}

struct NameCase {
  const char* text;
  std::optional<comm::NetName> parsed;
};

class NetNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetNameTest, Parses) {
  const NameCase& c = GetParam();
  EXPECT_EQ(comm::ParseNetName(c.text), c.parsed) << c.text;
}

using comm::NetName;
using comm::NetProtocol;
INSTANTIATE_TEST_SUITE_P(
    Names, NetNameTest,
    ::testing::Values(NameCase{"rfc2217://127.0.0.1:2217", NetName{NetProtocol::kRfc2217, "127.0.0.1", 2217}},
                      NameCase{"socket://display.shop.example:4001",
                               NetName{NetProtocol::kRaw, "display.shop.example", 4001}},
                      NameCase{"rfc2217://[::1]:7000", NetName{NetProtocol::kRfc2217, "::1", 7000}},
                      NameCase{"socket://[fe80::1:2]:1", NetName{NetProtocol::kRaw, "fe80::1:2", 1}},
                      NameCase{"rfc2217://host:65535", NetName{NetProtocol::kRfc2217, "host", 65535}},
                      NameCase{"rfc2217://", std::nullopt}, NameCase{"rfc2217://host", std::nullopt},
                      NameCase{"rfc2217://host:", std::nullopt}, NameCase{"rfc2217://:2217", std::nullopt},
                      NameCase{"rfc2217://host:0", std::nullopt}, NameCase{"rfc2217://host:65536", std::nullopt},
                      NameCase{"rfc2217://host:22x", std::nullopt}, NameCase{"rfc2217://host:+22", std::nullopt},
                      NameCase{"rfc2217://host:2217/x", std::nullopt}, NameCase{"rfc2217://user@host:1", std::nullopt},
                      NameCase{"rfc2217://::1:7000", std::nullopt}, NameCase{"rfc2217://[::1:7000", std::nullopt},
                      NameCase{"rfc2217://[]:7000", std::nullopt}, NameCase{"rfc2217://[::1]7000", std::nullopt},
                      NameCase{"rfc2217://[zz::1]:7000", std::nullopt}, NameCase{"rfc2217://-h:1", std::nullopt},
                      NameCase{"rfc2217://h\xC3\xA1:1", std::nullopt}, NameCase{"RFC2217://host:1", std::nullopt},
                      NameCase{"telnet://host:23", std::nullopt}, NameCase{"/dev/ttyUSB0", std::nullopt}));

// A server cannot be looked at without a connect, so a well-formed name
// counts as there: a remembered network port is chosen at the next start.
TEST(NetNameTest, AWellFormedNameIsPresentWithoutAConnect) {
  EXPECT_EQ(comm::platform::Ports().PresentDevice("rfc2217://127.0.0.1:1"), "rfc2217://127.0.0.1:1");
  EXPECT_EQ(comm::platform::Ports().PresentDevice("socket://[::1]:1"), "socket://[::1]:1");
  EXPECT_EQ(comm::platform::Ports().PresentDevice("rfc2217://127.0.0.1"), "");
  EXPECT_EQ(comm::platform::Ports().FactsOf("rfc2217://127.0.0.1:1").place, comm::PortPlace::kNetwork);
  // What a local name is, is each platform's (tests/comm/platform).
  EXPECT_NE(comm::platform::Ports().FactsOf("COM2").place, comm::PortPlace::kNetwork);
}

// A server's name given without its scheme, for the hint on how to write it.
TEST(NetNameTest, AServersNameWithoutItsScheme) {
  EXPECT_TRUE(comm::IsNetNameWithoutScheme("till-display:4001"));
  EXPECT_TRUE(comm::IsNetNameWithoutScheme("[::1]:4001"));
  EXPECT_FALSE(comm::IsNetNameWithoutScheme("till-display"));
  EXPECT_FALSE(comm::IsNetNameWithoutScheme("socket://till-display:4001"));
  EXPECT_FALSE(comm::IsNetNameWithoutScheme("ttyUSB0"));
}

}  // namespace
}  // namespace kalimbor::testing
