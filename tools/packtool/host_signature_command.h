#pragma once
// packtool host-signature: records the host's bytes at every place the
// module hooks or writes, and checks a player's game against such a record.
#include "commands.h"

namespace packtool {

int hostSignatureCommand(const Args& args);

}  // namespace packtool
