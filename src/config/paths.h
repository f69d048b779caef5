// Where the program keeps its files, and paths taken apart the way the
// program always took them (as Qt's QDir and QFileInfo did). Paths are
// the platform's own bytes (UTF-8 on Windows). Any thread; the
// environment is read as it is at the call.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::config {

// The program's directory in the user's configuration directory:
// $XDG_CONFIG_HOME/kalimbor, or ~/.config/kalimbor when XDG_CONFIG_HOME is
// unset, empty or not absolute (the XDG rule), HOME taken from the
// environment ("/" when it is unset or empty). The platform's own way
// (config_directory_xdg.cpp).
std::string ConfigDirectory();

// `path` with its separators doubled, "." and ".." taken out, and no
// separator at its end but for the root, as QDir::cleanPath() makes it.
std::string CleanPath(std::string_view path);

// The directory `path` is in, made absolute against the working directory
// and cleaned ("/a/b" for "/a/b/c.txt"), as QFileInfo::absolutePath()
// gives it.
std::string AbsoluteDirectoryOf(std::string_view path);

// The last part of `path` ("c.txt" for "/a/b/c.txt").
std::string_view FileNameOf(std::string_view path);

}  // namespace kalimbor::config
