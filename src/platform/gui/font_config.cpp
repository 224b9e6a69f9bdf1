#include "platform/gui/font_config.h"

#include <QtGlobal>

#if defined(DUNMAREL_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

FontConfigWarmUp::FontConfigWarmUp()
{
#if defined(DUNMAREL_HAVE_FONTCONFIG)
    // Fontconfig's set-up is safe from any thread; the one who comes second uses what the first
    // loaded.
    m_thread = std::thread([] { FcInit(); });
#endif
}

FontConfigWarmUp::~FontConfigWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}
