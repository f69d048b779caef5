// The texts whose normalization form C every platform's way must give the
// same: every code point of the Basic Multilingual Plane (lone surrogates
// left out), and every decomposed form of a windows-1250 letter (each
// letter of the page is an ASCII letter and one combining mark, so every
// ASCII letter with every mark of the block U+0300..U+036F), and a few
// such letters beside noncharacters, each line of the table the text and
// its form C as code points. The test's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::testing {

std::vector<std::u16string> NfcCases();

// "0065 0301\t00E9": the text's code points, a tab, its form C's.
std::string NfcLine(std::u16string_view text, std::u16string_view normalized);

}  // namespace kalimbor::testing
