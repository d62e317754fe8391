/*
 * Bring-up that does nothing: it takes the module instance, opens no pack and attaches no hooks.
 */
#include "redirect/redirect.h"
void startFileRedirection(HINSTANCE) {}
