// The saved messages in the window's memory: a large messages.txt taken
// into the edit box's texts at hand, as the window takes it at its start
// (offscreen). For files of short messages, of Slovak ones and of ones the
// box changes (decomposed letters, characters the display lacks): the heap
// held once they are read (glibc's count of the bytes it hands out, less
// that before the read), per message and against the file's size; the
// time to read and prepare them, and a keystroke's offers from them.
//   build-test/bench/messages_bench
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form/texts_at_hand.h"
#include "window/controls.h"
#include "window/qt_event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* what;
  int messages;
  std::function<std::string(int)> line;  // message i, without its line end
};

// What malloc hands out now: its arenas' blocks in use and the blocks it
// maps on their own (a large one).
std::size_t HeapInUse() {
  ::malloc_trim(0);
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

double Milliseconds(Clock::duration took) { return std::chrono::duration<double, std::milli>(took).count(); }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string pattern = "/tmp/kalimbor-messages-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;

  const std::vector<Case> cases = {
      {"short (10 characters)", 90000, [](int i) { return "Text " + std::to_string(10000 + i); }},
      {"Slovak (40 bytes)", 24000,
       [](int i) {
         return "Prest\xC3\xA1vka, pokladn\xC5\x88\x61 " + std::to_string(100000 + i) + " zatvoren\xC3\xA1";
       }},
      {"changed by the box (decomposed, \xC3\xB1)", 32000,
       [](int i) { return "Zatvorene\xCC\x81 se\xC3\xB1or " + std::to_string(100000 + i) + " dnes"; }},
  };
  std::printf("%-38s %9s %10s %10s %9s %8s %9s %10s\n", "messages.txt", "messages", "file", "held", "per line",
              "x file", "read ms", "offers ms");
  for (const Case& c : cases) {
    const std::string file = dir + "/messages.txt";
    std::size_t file_bytes = 0;
    {
      std::ofstream out(file, std::ios::binary);
      for (int i = 0; i < c.messages; ++i) {
        const std::string line = c.line(i) + "\n";
        out << line;
        file_bytes += line.size();
      }
    }
    kalimbor::window::TEdit edit(nullptr);
    edit.SetMaxLength(128);
    const std::size_t before = HeapInUse();
    const Clock::time_point start = Clock::now();
    auto texts = std::make_unique<kalimbor::form::TextsAtHand>(edit, kalimbor::window::UiLoop(), dir + "/history.txt",
                                                               file, [](const std::function<void()>& step) { step(); });
    const Clock::duration read = Clock::now() - start;
    const std::size_t held = HeapInUse() - before;
    const int found = static_cast<int>(texts->Messages().size());
    // A keystroke's offers, as the box asks for them: the slowest of a few
    // typed texts.
    double offers = 0;
    for (const char* typed : {"T", "z", "9999", "nothing at all"}) {
      const Clock::time_point at = Clock::now();
      emit edit.textEdited(QString::fromUtf8(typed));
      offers = std::max(offers, Milliseconds(Clock::now() - at));
      if (edit.OfferRows().size() > kalimbor::form::TextsAtHand::kMaxOffers) return 1;
    }
    std::printf("%-38s %9d %10zu %10zu %9.1f %8.1f %9.1f %10.2f\n", c.what, found, file_bytes, held,
                static_cast<double>(held) / found, static_cast<double>(held) / static_cast<double>(file_bytes),
                Milliseconds(read), offers);
    texts.reset();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
