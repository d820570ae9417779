// The paged list documents of the admin API: {"total", "offset", "limit",
// member}, the member holding copies of the matches from offset on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"

namespace tidecaster {

// Throws ArgumentError unless offset ≥ 0 and 1 ≤ limit ≤ limits::kMaxPageItems.
void checkPaging(std::int64_t offset, std::int64_t limit);

Json pageDocument(const std::vector<std::shared_ptr<const Json>>& matches, std::int64_t offset,
                  std::int64_t limit, std::string member);
// The same for total matches that match(i) gives by position; only the page's
// items are looked at.
Json pageDocument(std::int64_t total, const std::function<const Json&(std::size_t)>& match, std::int64_t offset,
                  std::int64_t limit, std::string member);

}  // namespace tidecaster
