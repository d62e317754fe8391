// The module's static objects, in one translation unit so that their
// construction order is the order written here. None is ever destroyed:
// hooks stay installed after the module's detach and may still read them.
#include "font/font.h"
#include "redirect/redirect.h"
#include "text/text.h"

Immortal<FontSizeMap> FontSizeTable;
Immortal<FileTableLock> fileTableLock;
Immortal<PublishedTranslations> TranslationTable;
