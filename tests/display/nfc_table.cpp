// Prints the form C of every text of NfcCases(), one line each, as this
// platform's way makes it, so that the table of one platform can be
// compared with another's byte for byte:
//   nfc_table > nfc-linux.txt
#include <cstdio>

#include "display/nfc_cases.h"
#include "display/normalize.h"

int main() {
  for (const std::u16string& text : kalimbor::testing::NfcCases()) {
    const std::string line = kalimbor::testing::NfcLine(text, kalimbor::display::NormalizedC(text)) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
