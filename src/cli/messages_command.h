// The saved messages from scripts: `kalimbor --list-messages` prints them
// numbered, `kalimbor --message N` sends one as --send sends its text.
//
// The program's main thread, before any window exists.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/send_command.h"

namespace kalimbor::cli {

// The saved messages as a script sees them.
struct SavedMessageList {
  std::string file;                   // where they are kept
  std::vector<std::string> messages;  // in the file's order, as written (UTF-8)
  std::string unread;    // why the file holds none, "is not valid UTF-8"; empty when it was read or is missing
  bool missing = false;  // there is no such file
};

// Reads the messages of `file` (the window's messages.txt by default).
SavedMessageList ReadSavedMessages(const std::optional<std::string>& file = std::nullopt);

// Message `number` (from 1) as --message sends it: as the edit box would
// hold it (normalized, "?" for what the display lacks, cut to the limit);
// nullopt when there is none.
std::optional<std::string> MessageText(const std::vector<std::string>& messages, int number);

// --list-messages: one line for each message, its number, a tab and its
// text as --message sends it (a control character in it as "?"), and a
// note on `err` when the file was there but could not be used. Returns 0,
// or kExitNotPrinted when the lines could not be written.
int ListMessages(const SavedMessageList& saved, std::FILE* out, std::FILE* err);

// --message N (kSendMessage): sends message N through RunSendCommand, its
// frame, port, output and exit codes those of --send. kExitUsage, with one
// line on `context.err` and nothing opened, when there is no message N.
int RunMessageCommand(const CommandLine& line, const SavedMessageList& saved, const SendContext& context);

}  // namespace kalimbor::cli
