#pragma once

// The shared widget kit in one include: theme, text, icons, buttons, cards, navigation,
// fields, overlays and feedback.
#include "ui/kit_buttons.h"
#include "ui/kit_cards.h"
#include "ui/kit_feedback.h"
#include "ui/kit_fields.h"
#include "ui/kit_icons.h"
#include "ui/kit_nav.h"
#include "ui/kit_text.h"
#include "ui/theme.h"
