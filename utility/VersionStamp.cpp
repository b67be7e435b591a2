// The file version that the banner shows, kept in a section of its own so
// that it can be read from the executable file like a version resource.
#include "FileVersion.h"
#include "kxversion.h"

__attribute__((section(".kxfileversion"), used, retain)) static const char kStamp[] = "FileVersion=" KX_FILE_VERSION;
