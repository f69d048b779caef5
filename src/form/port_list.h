// The port list of the main window: the declared names first, then the
// serial ports the machine has, then the names given on the command line;
// kept current as adapters come and go, without polling.
//
// User-interface thread throughout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_loop.h"
#include "comm/ports.h"
#include "form/views.h"
#include "ports/port_rows.h"

namespace kalimbor::form {

// A row as the drop-down shows it: the name, then what it names.
std::string PortRowText(std::string_view text, std::string_view description);

// The rows a box showing `shown` shows once it is to show `wanted`: rows
// that go, unless one is `chosen` or named in `kept`, which stay with
// nothing left to say about them; rows that come, each after the row
// before it in `wanted`. The rows that stay keep their places, so nothing
// moves under the user's pointer.
std::vector<PortBoxRow> MergedRows(const std::vector<PortBoxRow>& shown, const std::vector<PortBoxRow>& wanted,
                                   std::string_view chosen, const std::vector<std::string>& kept);

// Keeps `box`'s rows current: at Start(), once the window has been
// painted, and whenever the watch says ports came or went.
class PortList {
 public:
  // `kept` names the rows that must stay whatever is found (the port open
  // now); the selected row always stays. Timers and the watch go through
  // `loop`.
  PortList(PortBoxView& box, base::EventLoop& loop, ports::PortSource source, std::vector<std::string> declared,
           std::vector<std::string> extra, std::function<std::vector<std::string>()> kept);
  ~PortList();
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;

  // Starts the watch and finds the ports, once. A watch that cannot be
  // made leaves the list as found now.
  void Start();
  // Start() once the box has first been painted, so that the search never
  // holds up the window's first appearance.
  void StartAfterFirstPaint();
  // Finds the ports now and updates the rows.
  void Refresh();
  // Adds `name` as a row of its own if no row has it, without a search;
  // returns its index.
  int Add(const std::string& name);

  // The name to remember for a port: its stable name when `name` opens a
  // port found with one, else `name`.
  [[nodiscard]] std::string StableNameOf(const std::string& name) const;
  [[nodiscard]] const std::vector<comm::PortInfo>& Found() const { return found_; }
  // Called each time the rows have been set anew.
  void SetOnShown(std::function<void()> on_shown) { on_shown_ = std::move(on_shown); }

 private:
  void Show();

  PortBoxView& box_;
  base::EventLoop& loop_;
  ports::PortSource source_;
  std::vector<std::string> declared_;
  std::vector<std::string> extra_;
  std::function<std::vector<std::string>()> kept_;
  std::function<void()> on_shown_;
  std::vector<comm::PortInfo> found_;
  std::unique_ptr<comm::PortWatch> watch_;
  std::unique_ptr<base::EventLoop::Watch> watching_;
  std::unique_ptr<base::EventLoop::Watch> settle_;
  bool started_ = false;
  // Tells a start queued behind the first paint whether the list is still there.
  std::shared_ptr<PortList*> self_;
};

}  // namespace kalimbor::form
