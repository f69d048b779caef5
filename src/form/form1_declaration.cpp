/*
 * Holds the main window as constant data that other code reads. The tables build on one another
 * from the top down: fonts and port names go into the control list, and the form's record views
 * that list and is handed out by reference. Controls name one another and their handlers by
 * string, so a rename has to be made in each string that mentions it.
 */
#include "form/form1_declaration.h"

#include <array>

namespace kalimbor::form {

namespace {

constexpr FontDecl kWindowFont{.family = "MS Sans Serif", .pixel_height = 11};
// The one font set on a control; the others leave theirs empty and take the window's.
constexpr FontDecl kLabel1Font{.family = "MS Sans Serif", .pixel_height = 13, .bold = true};

// A named array because the combo box's items are a span, which owns nothing: a temporary list
// would be gone once the table is built. Entry 0, the combo's text and ComPort1's port all say
// "COM1" and have to change together.
constexpr std::array<std::string_view, 2> kPorts = {"COM1", "COM2"};

// Geometry is left, top, width, height: Button1 ends at 296 + 75 = 371, so Label3 fits from 384 to
// 696, short of Label2 at 704. A new entry needs the 11 raised with it; a count too high would
// leave a nameless label at the end.
const std::array<ControlDecl, 11> kControls = {{
    {.name = "ComLed1",
     .kind = ControlKind::kComLed,
     .geometry = {224, 60, 25, 25},
     .led = {.com_port = "ComPort1", .led_signal = TLedSignal::lsConn, .kind = TLedKind::lkYellowLight}},
    {.name = "ComLed2",
     .kind = ControlKind::kComLed,
     .geometry = {248, 64, 25, 17},
     .led = {.com_port = "ComPort1", .led_signal = TLedSignal::lsDSR, .kind = TLedKind::lkGreenLight}},
    {.name = "Label1",
     .kind = ControlKind::kLabel,
     .geometry = {24, 26, 115, 16},
     .text = "Editovanie textu:",
     .font = kLabel1Font,
     .auto_size = true,
     .names = "Edit1"},
    {.name = "Label2", .kind = ControlKind::kLabel, .geometry = {704, 64, 20, 13}, .text = "stav", .auto_size = true},
    {.name = "Button1",
     .kind = ControlKind::kButton,
     .geometry = {296, 60, 75, 25},
     .text = "Pripoj",
     .tab_order = 0,
     .on_event = "Button1Click"},
    {.name = "Button2",
     .kind = ControlKind::kButton,
     .geometry = {760, 60, 75, 25},
     .text = "Odošli",
     .enabled = false,
     .tab_order = 1,
     .on_event = "Button2Click"},
    {.name = "Edit1",
     .kind = ControlKind::kEdit,
     .geometry = {144, 24, 689, 21},
     .text = "Text",
     .tab_order = 2,
     .on_event = "Edit1Change",
     .max_length = 128},
    {.name = "ComboBox1",
     .kind = ControlKind::kComboBox,
     .geometry = {144, 62, 65, 21},
     .text = "COM1",
     .tab_order = 3,
     .on_event = "ComboBox1Change",
     .items = kPorts,
     .item_index = 0,
     .item_height = 13},
    {.name = "ComPort1",
     .kind = ControlKind::kComPort,
     .com_port = {.port = "COM1",
                  .settings =
                      {
                          .BaudRate = serial::TBaudRate::br9600,
                          .DataBits = serial::TDataBits::dbEight,
                          .StopBits = serial::TStopBits::sbOneStopBit,
                          .Parity = {.Bits = serial::TParityBits::prNone},
                          .FlowControl = {.OutCTSFlow = false,
                                          .OutDSRFlow = false,
                                          .ControlDTR = serial::TDTRFlowControl::dtrDisable,
                                          .ControlRTS = serial::TRTSFlowControl::rtsDisable,
                                          .XonXoffOut = false,
                                          .XonXoffIn = false},
                          .Events = serial::kAllComEvents,
                      }}},
    // What the chosen port is, in the free space right of the connect
    // button: its description, then its full name.
    {.name = "Label3", .kind = ControlKind::kLabel, .geometry = {384, 58, 312, 28}},
    // A note by the edit box when an edit changed what was typed or pasted.
    {.name = "Label4", .kind = ControlKind::kLabel, .geometry = {144, 46, 689, 13}},
}};

// The rightmost control, Button2, ends at 760 + 75 = 835, which leaves 35 of the 870 pixels for
// the frame and margin.
const FormDecl kForm1 = {
    .name = "Form1",
    .caption = "Kalimbor",
    .geometry = {311, 83, 870, 136},
    .color = FormColor::kButtonFace,
    .sizeable = true,
    .auto_scroll = true,
    .font = kWindowFont,
    .pixels_per_inch = 96,
    .text_height = 13,
    .controls = kControls,
};

}  // namespace

const FormDecl& Form1Declaration() { return kForm1; }

}  // namespace kalimbor::form
