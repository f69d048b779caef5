/*
 * Keeps a box's rows in step with the ports found while disturbing the rows already there as
 * little as possible. Start() sets up the watch and makes the first search; a change on the watch
 * arms one timer, which searches again when it runs out. A search replaces found_ and ends in
 * Show(), which reads the present rows back from the box, merges the wanted ones in and sets the
 * result. Add() goes straight to Show() and so works from the last search.
 */
#include "form/port_list.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "form/port_names.h"

namespace kalimbor::form {

namespace {

// udev makes a node and then its links within a few milliseconds: one
// search after they settle, well within the second a user waits.
constexpr std::chrono::milliseconds kSettle{150};

std::vector<std::string> Texts(const std::vector<PortBoxRow>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const PortBoxRow& row : rows) texts.push_back(row.text);
  return texts;
}

}  // namespace

std::string PortRowText(std::string_view text, std::string_view description) {
  if (description.empty()) return std::string(text);
  return std::string(text) + "   " + std::string(description);
}

// Rows are matched by text alone. The first pass drops what is neither wanted, chosen nor kept;
// the second inserts what is new.
std::vector<PortBoxRow> MergedRows(const std::vector<PortBoxRow>& shown, const std::vector<PortBoxRow>& wanted,
                                   std::string_view chosen, const std::vector<std::string>& kept) {
  const auto wanted_has = [&wanted](const std::string& text) {
    return std::any_of(wanted.begin(), wanted.end(), [&text](const PortBoxRow& row) { return row.text == text; });
  };
  std::vector<PortBoxRow> rows;
  for (const PortBoxRow& row : shown) {
    if (wanted_has(row.text)) {
      rows.push_back(row);
    } else if (row.text == chosen || std::find(kept.begin(), kept.end(), row.text) != kept.end()) {
      rows.push_back({row.text, {}});
    }
  }
  // Index of the wanted row placed last; -1 puts a new first row at the front. With COM1 and a
  // chosen X shown, and COM1 and COM2 wanted, COM1 is found at 0, COM2 goes in at 1, and X moves
  // to 2.
  std::ptrdiff_t after = -1;
  for (const PortBoxRow& row : wanted) {
    auto at = std::find_if(rows.begin(), rows.end(), [&row](const PortBoxRow& held) { return held.text == row.text; });
    // Inserting may invalidate iterators into `rows`, so `at` is taken anew from insert().
    if (at == rows.end()) at = rows.insert(rows.begin() + (after + 1), row);
    // A row that stayed still carries the description it was shown with, which may be out of date.
    at->description = row.description;
    after = at - rows.begin();
  }
  return rows;
}

PortList::PortList(PortBoxView& box, base::EventLoop& loop, ports::PortSource source, std::vector<std::string> declared,
                   std::vector<std::string> extra, std::function<std::vector<std::string>()> kept)
    : box_(box),
      loop_(loop),
      source_(std::move(source)),
      declared_(std::move(declared)),
      extra_(std::move(extra)),
      kept_(std::move(kept)),
      self_(std::make_shared<PortList*>(this)) {}

// Members go in reverse order of declaration: the timer and the loop's watch before watch_, whose
// handle and Consume() they depend on.
PortList::~PortList() = default;

void PortList::Start() {
  if (std::exchange(started_, true)) return;
  if (source_.watch) {
    comm::Result<std::unique_ptr<comm::PortWatch>> made = source_.watch();
    if (made.ok() && made.value) {
      watch_ = std::move(made.value);
      watching_ = loop_.WatchReadable(watch_->NativeHandle(), [this] {
        watch_->Consume();
        // From the first change on: a stream of them never puts the search
        // off for more than the settling time.
        if (!settle_) {
          settle_ = loop_.At(base::EventLoop::Clock::now() + kSettle, [this] {
            // Emptied before the search, so that a later change can arm the timer again even if
            // Refresh() throws.
            settle_.reset();
            Refresh();
          });
        }
      });
    }
  }
  // Comes after the watch is set up, so that a port arriving in between is not missed, and runs
  // whether or not there is a watch.
  Refresh();
}

void PortList::StartAfterFirstPaint() {
  box_.AfterFirstPaint([self = std::weak_ptr<PortList*>(self_)] {
    if (const std::shared_ptr<PortList*> list = self.lock()) (*list)->Start();
  });
}

void PortList::Refresh() {
  found_ = source_.find ? source_.find() : std::vector<comm::PortInfo>();
  Show();
}

void PortList::Show() {
  std::vector<PortBoxRow> wanted;
  for (ports::PortRow& row : ports::PortRows(declared_, found_, extra_, source_)) {
    wanted.push_back({std::move(row.text), std::move(row.description)});
  }
  std::vector<PortBoxRow> shown;
  shown.reserve(static_cast<std::size_t>(box_.Count()));
  for (int i = 0; i < box_.Count(); ++i) shown.push_back({box_.ItemText(i), box_.DescriptionOf(i)});
  const int index = box_.ItemIndex();
  const std::string chosen = index >= 0 ? box_.ItemText(index) : std::string();
  const std::vector<PortBoxRow> rows = MergedRows(shown, wanted, chosen, kept_ ? kept_() : std::vector<std::string>());
  box_.SetRows(rows);
  // Short names for the closed box, told apart among the rows there are now.
  box_.SetShortNames(ShortPortNames(Texts(rows), source_.present_device));
  if (on_shown_) on_shown_();
}

int PortList::Add(const std::string& name) {
  // Held in extra_, the name is among the wanted rows of later searches as well.
  if (std::find(extra_.begin(), extra_.end(), name) == extra_.end()) extra_.push_back(name);
  Show();
  // The merge decides where the row lands, so its index is looked up in the box afterwards.
  for (int i = 0; i < box_.Count(); ++i) {
    if (box_.ItemText(i) == name) return i;
  }
  return -1;
}

std::string PortList::StableNameOf(const std::string& name) const { return ports::StableNameOf(name, found_, source_); }

}  // namespace kalimbor::form
