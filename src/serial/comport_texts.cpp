#include "serial/comport_texts.h"

#include <array>
#include <cstddef>
#include <utility>

#include "catalogue/catalogue.h"
#include "comm/errors.h"
#include "serial/platform_hints.h"

namespace kalimbor::serial {

namespace {

constexpr std::size_t kTextCount = static_cast<std::size_t>(ComText::kCount);

// In ComText's order, as the enumerator is the index. An enumerator added without its text here
// still compiles and leaves an empty entry at the end.
constexpr std::array<std::string_view, kTextCount> kTexts = {
    "Unable to open com port",
    "SetupComm function failed",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "GetCommModemStatus function failed",
    "PurgeComm function failed",
    "EscapeCommFunction function failed",
    "WriteFile function failed",
};

constexpr std::string_view kSuffix = " (win error code: %d)";
constexpr std::string_view kBuiltInDomain = "cport";

// Written once at the unit's start, read-only afterwards.
std::array<std::string, kTextCount>& Texts() {
  // The first call fills the table with the untranslated texts, so ComTextOf works before the unit
  // has started.
  static std::array<std::string, kTextCount> texts = [] {
    std::array<std::string, kTextCount> written;
    for (std::size_t i = 0; i < kTextCount; ++i) written.at(i) = kTexts.at(i);
    return written;
  }();
  return texts;
}

}  // namespace

// Replaces the shared strings without a lock, and views handed out earlier by ComTextOf may dangle
// afterwards; hence it has to run before other threads read them.
void StartComPortUnit() {
  catalogue::Catalogue& catalogue = catalogue::Current();
  catalogue.AddBuiltInDomain(kBuiltInDomain);
  // Collected apart from the shared table: if a lookup throws, the table keeps its earlier texts
  // as a whole.
  std::array<std::string, kTextCount> translated;
  for (std::size_t i = 0; i < kTextCount; ++i) {
    translated.at(i) = catalogue.Translate(catalogue::kDefaultDomain, kTexts.at(i));
  }
  Texts() = std::move(translated);
}

// The view points into the shared table rather than to a copy. kCount is no text: at() throws
// std::out_of_range for it.
std::string_view ComTextOf(ComText text) { return Texts().at(static_cast<std::size_t>(text)); }

std::string FormatErrorSuffix(int error) {
  // The catalogue has passed this text's conversions, so it takes the one
  // argument below and nothing else.
  const std::array<catalogue::FormatArg, 1> args = {static_cast<long long>(error)};
  return catalogue::Format(catalogue::Current().TranslateLoaded(catalogue::kDefaultDomain, kSuffix), args);
}

// The suffix brings its own leading space, so the parts are simply joined: kUnableToOpen with 13
// reads "Unable to open com port (win error code: 13)" when untranslated.
std::string ComMessage(ComText text, int error) {
  std::string message(ComTextOf(text));
  message += FormatErrorSuffix(error);
  return message;
}

namespace {

using comm::Error;

// The hints of a port on the network, by what the failure means.
constexpr std::array<std::pair<Error, std::string_view>, 9> kNetworkHints = {{
    {Error::kInvalid,
     "Write a network port as rfc2217://HOST:PORT or socket://HOST:PORT, an IPv6 address in brackets."},
    {Error::kNoAddress, "No address is known for the server's name: check the name, or give its address."},
    {Error::kLookUpFailed,
     "The server's name could not be looked up now: check the network, or give the server's address."},
    {Error::kRefused,
     "Nothing takes connections on that port of the server: check the port number and that the server runs."},
    // No answer at all: one that serves a client at a time and still ends
    // the last one is as silent as one that is off. Nothing says it speaks
    // anything but RFC 2217, so no other name is suggested.
    {Error::kTimedOut,
     "The server does not answer: it may still be serving another client, or be switched off or out of reach."},
    {Error::kUnreachable, "The server does not answer: check that it is switched on and reachable from this computer."},
    {Error::kServerBusy, "The server serves another client now: end the other program's connection first."},
    // It answered, with something other than telnet, or refused COM-PORT.
    {Error::kNotRfc2217, "The server does not speak RFC 2217: use a socket:// name for a raw TCP port."},
    // A raw TCP name, and the server opened with telnet's requests.
    {Error::kSpeaksTelnet,
     "The server speaks telnet, as an RFC 2217 server does: use an rfc2217:// name for this port."},
}};

std::string_view NetworkHint(int error) {
  for (const auto& [meaning, hint] : kNetworkHints) {
    if (comm::Means(error, meaning)) return hint;
  }
  return {};
}

std::string_view TranslatedText(std::string_view text) {
  return catalogue::Current().TranslateLoaded(catalogue::kDefaultDomain, text);
}

// The holder by name and number, and what to do about the programs known
// to take serial ports.
std::string HeldByHint(const comm::Holder& holder) {
  // The order must match the conversions in the text below: the program for %s, then the PID for
  // %d.
  const std::array<catalogue::FormatArg, 2> args = {std::string_view(holder.program),
                                                    static_cast<long long>(holder.pid)};
  std::string hint = catalogue::Format(TranslatedText("The port is used by the program %s (PID %d)."), args);
  std::string_view what;
  // Names are compared whole and case-sensitively; any other program gets the general advice in
  // the last branch.
  if (holder.program == "kalimbor") {
    what = "Disconnect it in that window, or wait until its send is over.";
  } else if (holder.program == "ModemManager") {
    what = "ModemManager takes USB adapters for modems: stop it with sudo systemctl stop ModemManager.";
  } else if (holder.program == "brltty") {
    what = "brltty takes USB adapters for braille displays: remove its package if no braille display is used.";
  } else {
    what = "End it, or close the port in it, and try again.";
  }
  // The two sentences are separate catalogue entries, so each is translated by itself and they are
  // joined only here.
  hint += ' ';
  hint += TranslatedText(what);
  return hint;
}

}  // namespace

bool IsHeldError(int error) { return comm::Means(error, Error::kHeld); }

std::string OpenFailureHint(int error, comm::PortPlace place, const std::optional<comm::Holder>& holder) {
  std::string_view hint;
  if (place == comm::PortPlace::kNetwork) {
    hint = NetworkHint(error);
  } else {
    if (comm::Means(error, Error::kAccessDenied)) {
      hint =
          "No permission for the port: join the dialout group and log in again, for example: sudo adduser $USER "
          "dialout";
    } else if (comm::Means(error, Error::kHeld)) {
      if (holder) return HeldByHint(*holder);
      // Nobody seen: what the platform knows of such programs.
      hint = HeldByAnotherHint();
    } else if (comm::Means(error, Error::kNoSuchPort)) {
      hint = "The adapter is not plugged in, or the port's name is wrong.";
    } else if (comm::Means(error, Error::kHungUp) && place == comm::PortPlace::kBuiltIn) {
      // A UART's name with no chip behind it fails its open as a device
      // that has gone.
      hint = "There is no serial chip behind this port's name.";
    }
  }
  if (hint.empty()) return {};
  return std::string(TranslatedText(hint));
}

std::string WriteFailureHint(int error, comm::PortPlace place) {
  // A raw TCP server's turn-away, or its telnet, may come only once the
  // connect is over.
  const bool late = comm::Means(error, Error::kServerBusy) || comm::Means(error, Error::kSpeaksTelnet);
  if (place != comm::PortPlace::kNetwork || !late) return {};
  return std::string(TranslatedText(NetworkHint(error)));
}

// The pattern is the key and the name goes in afterwards, so one translation serves every port.
std::string PortLine(std::string_view port) {
  const std::array<catalogue::FormatArg, 1> args = {port};
  return catalogue::Format(TranslatedText("Port: %s"), args);
}

// Takes a description already in words, not an error number; TComThread puts the result into its
// EThread.
std::string ThreadCreationMessage(std::string_view description) {
  const std::array<catalogue::FormatArg, 1> args = {description};
  return catalogue::Format(catalogue::Current().Text(catalogue::BuiltIn::kThreadCreationError), args);
}

}  // namespace kalimbor::serial
