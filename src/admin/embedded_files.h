// The admin page files, the program icon and the PNG codec's licence text,
// compiled into the program from the files under resources/.
#pragma once

#include <optional>
#include <string_view>

namespace tidecaster {

// The bytes of a resource by name ("/admin/index.html", "/tidecaster.ico").
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace tidecaster
