// The edit box's context menu beyond Qt's own items: "Uložiť správu", and
// the saved messages to pick from.
//
// User-interface thread.
#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace kalimbor::window {

// The saved messages the menu lists; the drop-down of offers finds the rest.
inline constexpr int kMenuMessages = 20;

// Adds to `menu`, after a separator: "Uložiť správu", enabled with
// `can_save`, which runs `save`; then the first saved messages, `first`
// (as the box would hold them), numbered from 1 as --list-messages numbers
// them, the first nine with their digit to pick them by key, at most
// kMenuMessages of them, and how many more of the `count` there are;
// `pick` gets the text of the one picked. The actions go with `context`.
void AddTextItems(QMenu& menu, QObject& context, const QStringList& first, qsizetype count, bool can_save,
                  const std::function<void()>& save, const std::function<void(const QString&)>& pick);

}  // namespace kalimbor::window
