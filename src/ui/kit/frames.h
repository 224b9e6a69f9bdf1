#pragma once

#include <functional>

class QWidget;

namespace Ost {

// Runs `action` once the window of `widget` is on screen: at once when it already is, otherwise
// after the window's first frame has been drawn and what the drawing queued has run. Work the
// first frame does not show (a card's first fetch, which loads the network client) then stays
// out of its way. Dropped when `widget` goes first.
void whenDrawn(QWidget *widget, std::function<void()> action);

}  // namespace Ost
