#pragma once
#include <string_view>

namespace vantrell::model::web {

// The whole page `vantrell WEB` serves: HTML, CSS and script in one text, so
// that nothing is built for it and nothing is fetched when it runs.
std::string_view pageHtml();

}  // namespace vantrell::model::web
