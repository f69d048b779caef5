// The process on Windows: the standard streams in binary mode, and the
// arguments from the wide command line, whatever the ANSI code page.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "base/utf16.h"
#include "program.h"

namespace kalimbor::program {

namespace {

// `wide` in UTF-8, each lone surrogate as the three bytes it would take
// were it a character: no valid UTF-8, so that the text is refused rather
// than changed.
std::string Utf8Argument(std::wstring_view wide) {
  std::string utf8;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<char32_t>(wide[i]);
    if (base::IsHighSurrogate(unit) && i + 1 < wide.size() && base::IsLowSurrogate(wide[i + 1])) {
      base::AppendUtf8(utf8, 0x10000 + ((unit - 0xD800) << 10U) + (static_cast<char32_t>(wide[++i]) - 0xDC00));
    } else if (base::IsSurrogate(unit)) {
      utf8 += static_cast<char>(0xE0 | (unit >> 12U));
      utf8 += static_cast<char>(0x80 | ((unit >> 6U) & 0x3FU));
      utf8 += static_cast<char>(0x80 | (unit & 0x3FU));
    } else {
      base::AppendUtf8(utf8, unit);
    }
  }
  return utf8;
}

}  // namespace

void PrepareProcess() {
  // A stream that is not there (a program of the window's kind started
  // without any) stays as it is.
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                             &::LocalFree);
  // Without the wide ones (no memory), the ANSI ones are all there is.
  if (!wide || count < 1) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8Argument(wide.get()[i]));
  return arguments;
}

}  // namespace kalimbor::program
