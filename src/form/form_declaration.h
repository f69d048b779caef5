// A window declared as data: the window's own settings and its controls in
// creation order, each with its kind, place, text, font, state, tab order
// and the handler its event is bound to. Each front end's builder turns a
// declaration into its own controls (Qt's widgets, a Win32 window's), and
// the form model makes its components from it; no code sets these values.
// Constant data: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "form/led_types.h"
#include "serial/comport_settings.h"

namespace kalimbor::form {

enum class ControlKind { kComLed, kLabel, kButton, kEdit, kComboBox, kComPort };

struct FontDecl {
  std::string_view family;
  int pixel_height = 0;  // character height, at the design density
  bool bold = false;
};

struct Geometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ComLedDecl {
  std::string_view com_port;  // the component the lamp is bound to
  TLedSignal led_signal = TLedSignal::lsConn;
  TLedKind kind = TLedKind::lkRedLight;
};

struct ComPortDecl {
  std::string_view port = "COM1";
  serial::TComPortSettings settings;
};

struct ControlDecl {
  std::string_view name;
  ControlKind kind = ControlKind::kLabel;
  Geometry geometry;
  std::string_view text;         // caption, edit text or combo text (UTF-8)
  std::optional<FontDecl> font;  // nullopt: the window's font
  bool enabled = true;
  int tab_order = -1;                       // -1: takes no focus
  std::string_view on_event;                // handler of the kind's one event, or none
  bool auto_size = false;                   // labels
  std::string_view names;                   // labels: the control the label names (its buddy)
  int max_length = 0;                       // edits; 0: no limit
  std::span<const std::string_view> items;  // combo boxes
  int item_index = -1;
  int item_height = 0;
  ComLedDecl led;
  ComPortDecl com_port;
};

enum class FormColor { kButtonFace, kWindow };

struct FormDecl {
  std::string_view name;
  std::string_view caption;
  Geometry geometry;  // screen position and outer size, frame included
  FormColor color = FormColor::kButtonFace;
  bool sizeable = true;     // frame, system menu, minimise and maximise
  bool auto_scroll = true;  // scroll bars when the controls do not fit
  FontDecl font;
  int pixels_per_inch = 96;  // the density the geometry is given at
  int text_height = 13;      // of the window's font at that density
  std::span<const ControlDecl> controls;
};

}  // namespace kalimbor::form
