/*
 * Appends a save item and a numbered pick list to a menu the caller supplies, and hands what is
 * chosen to the caller's callbacks; nothing here reads or stores messages.
 */
#include "window/edit_menu.h"

#include <QAction>

namespace kalimbor::window {

namespace {

// A menu item's text shows "&" as itself, and a tab would split it into a
// shortcut column.
QString ItemText(int number, const QString& message) {
  QString text = message;
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  // The digit's own & comes after those in the text were doubled, so it alone marks a key: message
  // 3, "A&B", becomes "&3  A&&B", while number 10 stays plain.
  const QString digits = number <= 9 ? QStringLiteral("&%1").arg(number) : QString::number(number);
  return digits + QStringLiteral("  ") + text;
}

}  // namespace

void AddTextItems(QMenu& menu, QObject& context, const QStringList& first, qsizetype count, bool can_save,
                  const std::function<void()>& save, const std::function<void(const QString&)>& pick) {
  menu.addSeparator();
  QAction* save_action = menu.addAction(QStringLiteral("Uložiť &správu"));
  save_action->setObjectName(QStringLiteral("SaveMessage"));
  save_action->setEnabled(can_save);
  // Callbacks and message texts are captured by copy, because an item may be triggered after the
  // referenced arguments are gone.
  QObject::connect(save_action, &QAction::triggered, &context, [save] { save(); });

  menu.addSection(QStringLiteral("Uložené správy"));
  if (first.isEmpty()) {
    QAction* none = menu.addAction(QStringLiteral("žiadne (v súbore messages.txt)"));
    none->setEnabled(false);
    return;
  }
  const qsizetype shown = std::min<qsizetype>(first.size(), kMenuMessages);
  for (qsizetype i = 0; i < shown; ++i) {
    const QString& message = first.at(i);
    QAction* action = menu.addAction(ItemText(static_cast<int>(i + 1), message));
    action->setObjectName(QStringLiteral("Message%1").arg(i + 1));
    QObject::connect(action, &QAction::triggered, &context, [pick, message] { pick(message); });
  }
  // Covers messages beyond the cap and those the caller left out of the list: a count of 25 with
  // 20 shown gives 5.
  if (count > shown) {
    QAction* more = menu.addAction(QStringLiteral("… ďalšie správy (%1) nájdete písaním do poľa").arg(count - shown));
    more->setEnabled(false);
  }
}

}  // namespace kalimbor::window
