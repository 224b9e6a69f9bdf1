// World map documents and path data from a shield: either shapes or a FormatError.
#include "base/errors.h"
#include "map/svg_path.h"
#include "map/world_shapes.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const WorldShapes shapes = WorldShapes::parse(text);
        for (const auto &c : shapes.countries())
            (void)shapes.country(c.code);
    } catch (const FormatError &) {
    }
    try {
        (void)parsePathData(text);
    } catch (const FormatError &) {
    }
    return 0;
}
