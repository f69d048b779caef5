// Which characters are nonspacing marks, by the platform's tables, is what
// Qt's character categories said, for every character of the Basic
// Multilingual Plane that Qt's Unicode assigns.
#include <gtest/gtest.h>

#include <QChar>

#include "display/normalize.h"

namespace kalimbor::testing {
namespace {

TEST(NonSpacingMarks, AsQtsCategoriesSay) {
  int differ = 0;
  int marks = 0;
  for (char32_t code_point = 0; code_point <= 0xFFFF; ++code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    const QChar::Category category = QChar::category(code_point);
    if (category == QChar::Other_NotAssigned) continue;  // newer than Qt's tables
    const bool qt = category == QChar::Mark_NonSpacing;
    marks += qt ? 1 : 0;
    if (display::IsNonSpacingMark(code_point) != qt && ++differ <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(code_point) << (qt ? " is" : " is not")
                    << " a nonspacing mark to Qt";
    }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(marks, 1000) << "Qt's tables know few marks";
  EXPECT_FALSE(display::IsNonSpacingMark(0x110000));
}

}  // namespace
}  // namespace kalimbor::testing
