#pragma once
// Log lines for the start-up steps whose outcome shows in what they leave
// behind (memory, the font record, the pack, the published table), so the
// steps themselves need no reporting code. Each does nothing with the log off.
#include <windows.h>

namespace diag {

void reportCodePage();
void reportFont(bool fileRead);
void reportGamePatches();
void reportEnginePatch(HMODULE engine);
// After the file redirection's bring-up: which pack, its entries, or why
// it was refused.
void reportPack(HINSTANCE module);
void reportTable();

}  // namespace diag
