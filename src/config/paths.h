// Where the program keeps its files, and paths taken apart the way the
// program always took them (as Qt's QDir and QFileInfo did). Paths are
// the platform's own bytes (UTF-8 on Windows). Any thread; the
// environment is read as it is at the call.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::config {

// The program's directory in the user's configuration directory, the
// platform's own way. Linux (config_directory_xdg.cpp):
// $XDG_CONFIG_HOME/kalimbor, or ~/.config/kalimbor when XDG_CONFIG_HOME is
// unset, empty or not absolute (the XDG rule), HOME taken from the
// environment ("/" when it is unset or empty). Windows (paths_win32.cpp):
// Kalimbor in the user's roaming application data (%APPDATA%\Kalimbor, the
// known folder FOLDERID_RoamingAppData); "Kalimbor" alone, in the working
// directory, should the system not name that folder.
std::string ConfigDirectory();

// The file `name` in `directory`, with the platform's separator between
// them ('/', or '\' on Windows).
std::string PathIn(const std::string& directory, std::string_view name);

// `path` with its separators doubled, "." and ".." taken out, and no
// separator at its end but for the root, as QDir::cleanPath() makes it:
// '/' separators, as on POSIX.
std::string CleanPath(std::string_view path);

// The directory `path` is in, made absolute against the working directory
// and cleaned ("/a/b" for "/a/b/c.txt"), as QFileInfo::absolutePath()
// gives it; on Windows as GetFullPathNameW makes it ("C:\a\b" for
// "C:\a\b\c.txt" or "C:/a/b/c.txt"). Each platform's file.
std::string AbsoluteDirectoryOf(std::string_view path);

// The last part of `path` ("c.txt" for "/a/b/c.txt"; on Windows after a
// '\' too).
std::string_view FileNameOf(std::string_view path);

}  // namespace kalimbor::config
