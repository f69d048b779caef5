// The port list of the main window: the declared names first, then the
// serial ports the machine has, then the names given on the command line;
// kept current as adapters come and go, without polling.
//
// User-interface thread throughout.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/ports.h"
#include "ports/port_rows.h"
#include "window/controls.h"

class QSocketNotifier;
class QTimer;

namespace kalimbor::window {

// Keeps `combo`'s rows current: at Start(), once the window has been
// painted, and whenever the watch says ports came or went.
class PortList : public QObject {
 public:
  // `kept` names the rows that must stay whatever is found (the port open
  // now); the selected row always stays.
  PortList(TComboBox& combo, ports::PortSource source, QStringList declared, QStringList extra,
           std::function<QStringList()> kept);
  ~PortList() override;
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
  int Add(const QString& name);

  // The name to remember for a port: its stable name when `name` opens a
  // port found with one, else `name`.
  [[nodiscard]] QString StableNameOf(const QString& name) const;
  [[nodiscard]] const std::vector<comm::PortInfo>& Found() const { return found_; }
  // Called each time the rows have been set anew.
  void SetOnShown(std::function<void()> on_shown) { on_shown_ = std::move(on_shown); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Show();

  TComboBox& combo_;
  ports::PortSource source_;
  QStringList declared_;
  QStringList extra_;
  std::function<QStringList()> kept_;
  std::function<void()> on_shown_;
  std::vector<comm::PortInfo> found_;
  std::unique_ptr<comm::PortWatch> watch_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer* settle_ = nullptr;
  bool started_ = false;
};

}  // namespace kalimbor::window
