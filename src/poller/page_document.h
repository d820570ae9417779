// The paged list documents of the admin API: {"total", "offset", "limit",
// member}, the member holding copies of the matches from offset on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"

namespace tidecaster {

// offset ≥ 0 and 1 ≤ limit ≤ 100 are the caller's to check.
Json pageDocument(const std::vector<std::shared_ptr<const Json>>& matches, std::int64_t offset,
                  std::int64_t limit, std::string member);

}  // namespace tidecaster
