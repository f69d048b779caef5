// The connection handlers of the main window: the choice of port and the
// connect button. User-interface thread.
#include "window/form1.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <system_error>
#include <thread>

#include "comm/errors.h"

namespace kalimbor::window {

void ServeEventsDuring(std::string_view /*port*/, const std::function<void()>& work) {
  // Only an open that may block comes here (a local one is over at once
  // and stays on this thread): a server on the network may take seconds to
  // connect and answer. The window goes on painting meanwhile, and what the
  // user does waits until it is over, as during any other step (a close
  // asked for meanwhile comes after it).
  QEventLoop loop;
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    work();  // no thread to spare: the wait holds the window, as a local open does
    return;
  }
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
}

void TForm1::ComboBox1Change(QObject* /*Sender*/) {
  // The item's own text, never what was typed: the name is "COM1", "COM2"
  // or empty.
  const int index = ComboBox1->ItemIndex();
  const QString name = index >= 0 ? ComboBox1->itemText(index) : QString();
  ComPort1->SetPort(name.toStdString());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  // The port's state decides the way, not the caption: after a failed
  // reopen the two disagree and the next click sets them right.
  if (ComPort1->Connected()) {
    const auto disconnect = [this] {
      ComPort1->Close();
      Button1->SetCaption(QStringLiteral("Pripojiť"));
      Button2->SetEnabled(false);
    };
    try {
      ComPort1->SetRTS(false);
    } catch (const serial::EComPort& failure) {
      if (!comm::Means(failure.WinCode(), comm::Error::kHungUp)) throw;
      // A pulled-out device cannot take RTS down, and never will: say so,
      // then close anyway, or the port could never be left.
      const std::exception_ptr shown = std::current_exception();
      guard_([shown] { std::rethrow_exception(shown); });
      disconnect();
      return;
    }
    disconnect();
  } else {
    ComPort1->Open();
    Button1->SetCaption(QStringLiteral("Odpojiť"));
    Button2->SetEnabled(true);
    ComPort1->SetRTS(true);
    ComPort1->PurgeInput();
    if (remember_) {
      const QString name = QString::fromStdString(ComPort1->Port());
      remember_(ports_ ? ports_->StableNameOf(name) : name);
    }
  }
}

void TForm1::SetUpPorts(ports::PortSource source, const QStringList& extra, const std::optional<QString>& remembered,
                        std::function<void(const QString&)> remember) {
  remember_ = std::move(remember);
  const QStringList declared = ComboBox1->Items();
  const ports::PortSource lookup = source;
  ports_ = std::make_unique<PortList>(*ComboBox1, std::move(source), declared, extra, [this] {
    // The port stays listed while it is open on it, whatever is found.
    return ComPort1 && ComPort1->Connected() ? QStringList{QString::fromStdString(ComPort1->OpenedOn())}
                                             : QStringList();
  });
  // Only names that need no search: the list of ports comes once the
  // window is up.
  QString chosen;
  if (!extra.isEmpty()) {
    chosen = extra.front();
  } else if (remembered && PortPresent(remembered->toStdString(), lookup)) {
    // Chosen only when it is there; the declared start stands otherwise,
    // and no other port is taken in its place.
    chosen = *remembered;
  }
  if (!chosen.isEmpty()) {
    const int index = ports_->Add(chosen);
    ComboBox1->SetItemIndex(index);
    ComPort1->SetPort(chosen.toStdString());
  }
  // The note beside the connect button follows the list as it changes.
  ports_->SetOnShown([this] { ShowPortNote(); });
  ShowPortNote();
  ports_->StartAfterFirstPaint();
}

}  // namespace kalimbor::window
