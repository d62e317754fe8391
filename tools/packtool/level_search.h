#pragma once
// Which compression setting of this tool reproduces a pack's region byte for
// byte, so that extract's methods file rebuilds the same pack.
#include <cstdint>
#include <optional>
#include <vector>

#include "pack_writer.h"

namespace packtool {

// Likely: the settings builders commonly use (this tool's default first); a
// zstd level is first compressed only until its output departs from the
// region's, so a level that does not match costs about one block, not a
// whole compression. Exhaustive: every setting this tool has, each
// compressed whole, as slow as it is thorough.
enum class LevelSearch { Likely, Exhaustive };

std::vector<int> levelsToTry(uint32_t method, LevelSearch search);

// The first setting whose encodeRegion output equals the region byte for
// byte; nullopt when none does (or the method is not one this tool writes,
// or the zstd frame has a shape no setting gives it).
std::optional<MethodChoice> reproducingChoice(const Bytes& content, const uint8_t* region, uint32_t regionSize,
                                              uint32_t method, LevelSearch search);

}  // namespace packtool
