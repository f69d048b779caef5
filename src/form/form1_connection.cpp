// The connection handlers of the main window: the choice of port and the
// connect button. User-interface thread.
#include <exception>

#include "comm/errors.h"
#include "form/form1.h"
#include "form/port_list.h"

namespace kalimbor::form {

void TForm1::ComboBox1Change(View* /*Sender*/) {
  // The item's own text, never what was typed: the name is "COM1", "COM2"
  // or empty.
  const int index = ComboBox1->ItemIndex();
  ComPort1->SetPort(index >= 0 ? ComboBox1->ItemText(index) : std::string());
}

void TForm1::Button1Click(View* /*Sender*/) {
  // The port's state decides the way, not the caption: after a failed
  // reopen the two disagree and the next click sets them right.
  if (ComPort1->Connected()) {
    const auto disconnect = [this] {
      ComPort1->Close();
      Button1->SetCaption("Pripojiť");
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
    Button1->SetCaption("Odpojiť");
    Button2->SetEnabled(true);
    ComPort1->SetRTS(true);
    ComPort1->PurgeInput();
    if (remember_) {
      const std::string& name = ComPort1->Port();
      remember_(ports_ ? ports_->StableNameOf(name) : name);
    }
  }
}

void TForm1::SetUpPorts(ports::PortSource source, const std::vector<std::string>& extra,
                        const std::optional<std::string>& remembered,
                        std::function<void(const std::string&)> remember) {
  remember_ = std::move(remember);
  std::vector<std::string> declared;
  declared.reserve(static_cast<std::size_t>(ComboBox1->Count()));
  for (int i = 0; i < ComboBox1->Count(); ++i) declared.push_back(ComboBox1->ItemText(i));
  const ports::PortSource lookup = source;
  ports_ = std::make_unique<PortList>(*ComboBox1, loop_, std::move(source), std::move(declared), extra, [this] {
    // The port stays listed while it is open on it, whatever is found.
    return ComPort1 && ComPort1->Connected() ? std::vector<std::string>{ComPort1->OpenedOn()}
                                             : std::vector<std::string>();
  });
  // Only names that need no search: the list of ports comes once the
  // window is up.
  std::string chosen;
  if (!extra.empty()) {
    chosen = extra.front();
  } else if (remembered && ports::PortPresent(*remembered, lookup)) {
    // Chosen only when it is there; the declared start stands otherwise,
    // and no other port is taken in its place.
    chosen = *remembered;
  }
  if (!chosen.empty()) {
    const int index = ports_->Add(chosen);
    ComboBox1->SetItemIndex(index);
    ComPort1->SetPort(chosen);
  }
  // The note beside the connect button follows the list as it changes.
  ports_->SetOnShown([this] { ShowPortNote(); });
  ShowPortNote();
  ports_->StartAfterFirstPaint();
}

}  // namespace kalimbor::form
