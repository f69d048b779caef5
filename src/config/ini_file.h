// Qt's INI form, as Qt's settings (QSettings, Qt 6) read and write it, for
// one string value in a section: what an existing kalimbor.conf holds, and
// what a Kalimbor built on Qt's settings reads back. Sections and keys
// are escaped ("%20" for a space, "\" for "/"); a value may be quoted,
// holds escapes ("\n", "\x41", "\101"...), ends at an unquoted ";", and is
// a list when it has an unquoted ","; a leading "@" marks a value of
// another type ("@ByteArray(...)", "@Variant(...)"...) or, doubled, the
// "@" itself. Lines end in "\n" or "\r"; a "\" or a quote joins lines.
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::config {

struct IniLookup {
  // A section's line without its "]": Qt's settings then read nothing of
  // the file at all.
  bool broken = false;
  enum class Found {
    kNone,    // no such key in the section
    kString,  // `value` holds it
    kOther,   // a list, or a value of another type
  };
  Found found = Found::kNone;
  std::string value;  // UTF-8; a code unit no UTF-16 text holds is U+FFFD
};

// What `file` (its bytes) holds for `key` in `section` (both as names, not
// escaped): the section's last line of the key, all the section's parts
// in the file taken as one, as Qt's settings take them.
IniLookup LookUpIni(std::string_view file, std::string_view section, std::string_view key);

// `file` with the string `value` (UTF-8) for `key` in `section`: the value
// of the key's last line in the section replaced, else a line of it put
// first in the section's last part, else the section added at the end.
// Every other byte stays as it is, but that a section's line without its
// "]" gets one, and that the file ends in a line end.
std::string WithIniString(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view value);

// A string as Qt's settings write it: a leading "@" doubled, then escaped,
// and quoted when it holds ";", "," or "=", or starts or ends with a space.
std::string IniEscapedString(std::string_view value);

// A section's or a key's name as Qt's settings write it.
std::string IniEscapedKey(std::string_view name);

}  // namespace kalimbor::config
