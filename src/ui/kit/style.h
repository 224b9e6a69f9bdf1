#pragma once

class QStyle;

namespace Ost {

// The application style: Fusion (the same on every platform, and it honours the palette) with
// slim rounded scroll bars and no focus frames of its own (the kit draws its focus rings).
QStyle *makeStyle();

}  // namespace Ost
