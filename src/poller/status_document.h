// The status document that the admin API returns: the icons, every feed state
// without its bulky members, and the queue's size and failures.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace tidecaster {

// {"feedIcons", "feeds", "pendingCount", "failures"[, "error"]} from the
// delivery state {"feeds", "pending"}. Each feed state is copied without
// "seen" and "archived", with "seenCount" appended. Throws ArgumentError when
// the state does not have the shape the state file guarantees.
Json statusDocument(Json feedIcons, const Json& state, const std::optional<std::string>& error);

}  // namespace tidecaster
