// Fuzzes the telnet and COM-PORT client with what a hostile server could
// send, cut into reads at places the input picks: nothing crashes, the
// replies waiting stay within their cap, the stream is taken in one pass,
// and feeding it in pieces or at once gives the same state. The look at a
// raw connection's first bytes gets the same stream: the same verdict in
// pieces or at once, and telnet only for a stream that opens with IAC and
// a verb.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "comm/net/telnet.h"

namespace {

using kalimbor::comm::net::TelnetClient;
using kalimbor::comm::net::TelnetOpening;

struct Seen {
  std::string replies;
  kalimbor::comm::ModemLines levels;
  std::uint32_t events = 0;
  std::size_t dropped = 0;
  std::uint32_t answers = 0;
};

TelnetOpening::Verdict Look(std::span<const std::byte> stream, std::span<const std::uint8_t> cuts, bool end) {
  TelnetOpening opening;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t piece = cuts.empty() ? stream.size() : 1 + cuts[i % cuts.size()];
    const std::size_t take = std::min(piece, stream.size() - at);
    opening.Feed(stream.subspan(at, take));
    at += take;
  }
  return end ? opening.End() : opening.verdict();
}

Seen Run(std::span<const std::byte> stream, std::span<const std::uint8_t> cuts) {
  TelnetClient client;
  (void)client.Greeting();
  Seen seen;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t piece = cuts.empty() ? stream.size() : 1 + cuts[i % cuts.size()];
    const std::size_t take = std::min(piece, stream.size() - at);
    client.Feed(stream.subspan(at, take));
    at += take;
    const std::string replies = client.TakeReplies();
    if (replies.size() > TelnetClient::kMaxReplies) std::abort();
    seen.replies += replies;
    seen.events |= client.TakeModemEvents();
  }
  seen.levels = client.ModemLevels();
  seen.dropped = client.DataDropped();
  if (seen.dropped > stream.size()) std::abort();
  for (std::uint8_t command = 1; command <= 12; ++command) {
    const kalimbor::comm::net::Answer& answer = client.AnswerTo(command);
    if (answer.size > answer.value.size()) std::abort();
    seen.answers += answer.count;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes say where the reads are cut; the rest is the stream.
  const std::size_t cut_count = size == 0 ? 0 : data[0] % 8;
  if (size < 1 + cut_count) return 0;
  const std::span<const std::uint8_t> cuts(data + 1, cut_count);
  const auto stream = std::as_bytes(std::span(data + 1 + cut_count, size - 1 - cut_count));

  const Seen pieces = Run(stream, cuts);
  const Seen whole = Run(stream, {});
  // Replies may be cut by the cap at different places, so only the state
  // is compared when the cap was reached.
  if (pieces.levels != whole.levels || pieces.dropped != whole.dropped || pieces.answers != whole.answers ||
      pieces.events != whole.events) {
    std::abort();
  }
  if (pieces.replies.size() < TelnetClient::kMaxReplies && whole.replies.size() < TelnetClient::kMaxReplies &&
      pieces.replies != whole.replies) {
    std::abort();
  }
  for (const bool end : {false, true}) {
    const TelnetOpening::Verdict verdict = Look(stream, cuts, end);
    if (verdict != Look(stream, {}, end)) std::abort();
    const bool opens_with_a_verb = stream.size() >= 3 && static_cast<std::uint8_t>(stream[0]) == 255 &&
                                   static_cast<std::uint8_t>(stream[1]) >= 251 &&
                                   static_cast<std::uint8_t>(stream[1]) <= 254;
    if (verdict == TelnetOpening::Verdict::kTelnet && !opens_with_a_verb) std::abort();
  }
  return 0;
}
