// EXIF: the TIFF directory reader, on its own and from a PNG's eXIf chunk.
#include "FuzzSupport.h"
#include "core/roles/ExifReader.h"

#include <cstdio>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray tiff = fuzzBytes(data, size);
    try {
        for (const ExifTag& tag : ExifReader::read(tiff)) (void)tag.printable.size();
    } catch (const std::exception&) {
        // A directory that runs out of the data is refused with an exception, by design.
    }
    return 0;
}
