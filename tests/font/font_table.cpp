// The DLL defines the height table with its other static objects; the test
// executables that link the font library directly define it here.
#include "font/font.h"

Immortal<FontSizeMap> FontSizeTable;
