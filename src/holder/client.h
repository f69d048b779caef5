// A sender's side of the holder's socket: hands one text to the program
// that holds a port, and waits for its answer. The calling thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "holder/server.h"

namespace kalimbor::holder {

struct HandedOver {
  enum class Outcome {
    kNoHolder,  // no socket there, or nobody answers it: the port is nobody's
    kAnswered,  // the holder answered (answer)
    kFailed,    // a holder is there, but the hand-over failed (error, what)
  };
  Outcome outcome = Outcome::kNoHolder;
  Answer answer;
  // kFailed: the errno (ETIMEDOUT when no answer came in time); on Windows
  // the Win32 error (ERROR_TIMEOUT).
  int error = 0;
  std::string path;  // the socket tried last
};

// Tries the socket of the port `stable_name` in each of `directories` in
// turn; at the first that a holder listens on, sends `text` as one line and
// waits until `deadline` for the one-line answer. Never hangs: every wait
// is bounded.
HandedOver HandOver(const std::vector<std::string>& directories, std::string_view stable_name, std::string_view text,
                    std::chrono::steady_clock::time_point deadline);

}  // namespace kalimbor::holder
