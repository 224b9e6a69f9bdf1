#pragma once

// The shared widget kit in one include: theme, styles, text, icons, buttons, cards,
// navigation, fields, overlays and feedback, the painted row list, and what assistive
// technology sees of them.
#include "ui/kit/accessible.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/frames.h"
#include "ui/kit/icons.h"
#include "ui/kit/nav.h"
#include "ui/kit/row_list.h"
#include "ui/kit/styles.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
