// Modem lines for pseudo-terminals, which have none: a test-only library
// that answers the modem ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET,
// TIOCGICOUNT, TIOCMIWAIT) for the pseudo-terminals a test registers, from a
// state the test controls. TIOCMIWAIT blocks until a watched line changes
// and, like the kernel's, ends with EINTR when a signal arrives, including
// losing a signal that comes just before it starts waiting.
//
// Linked into a test it takes over the process's ioctl(); preloaded
// (LD_PRELOAD) into the program it does the same there. The state lives in
// a file that both sides map, named by KALIMBOR_MODEM_LINES, so a test can
// drive the lines of a program it started. Preloaded, it also points
// /dev/ttySn at the device that KALIMBOR_TTYS<n> names and refuses every
// other /dev/ttyS device, so the program never reaches a real port.
//
// Every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kalimbor::testing {

enum class ModemMode : std::uint32_t {
  kNotify = 0,      // a serial driver: levels, counters, TIOCMIWAIT
  kLevelsOnly = 1,  // levels only: TIOCMIWAIT fails with EINVAL, no counters
  kHungUp = 2,      // the device is gone: every modem ioctl fails with EIO
};

class ModemLines {
 public:
  // Lends `slave_path` (a /dev/pts/N) modem lines, all off. Throws
  // std::runtime_error when it cannot.
  explicit ModemLines(const std::string& slave_path);
  ModemLines(const ModemLines&) = delete;
  ModemLines& operator=(const ModemLines&) = delete;
  ~ModemLines();

  // The input lines (TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI) now on; each
  // line that changes counts a transition and wakes the waiters.
  void SetInputs(std::uint32_t tiocm_lines);
  // `tiocm_line` goes on and off again between two looks: only its
  // counter shows it.
  void Pulse(std::uint32_t tiocm_line);
  // Every line, the program's DTR and RTS included.
  [[nodiscard]] std::uint32_t Lines() const;
  void SetMode(ModemMode mode);
  // TIOCMGET made by thread `tid` fails with `error` once `after` more of
  // them have succeeded (tid 0: none).
  void FailReadsFrom(pid_t tid, int error, int after = 0);

  // While held, TIOCMIWAIT stops on its way in, in user space, where a
  // signal is lost as it would be just before the kernel's wait begins.
  void HoldWaitEntry(bool hold);
  // Threads held there now.
  [[nodiscard]] int Entering() const;

  // Threads blocked in TIOCMIWAIT now; TIOCMIWAIT and TIOCMGET calls so far.
  [[nodiscard]] int Blocked() const;
  [[nodiscard]] std::uint32_t Waits() const;
  [[nodiscard]] std::uint32_t Reads() const;

  // The state file; set in the environment, so children share it.
  static std::string StatePath();

 private:
  int slot_ = -1;
};

// The calling thread's id.
pid_t CurrentTid();

}  // namespace kalimbor::testing
