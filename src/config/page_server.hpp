#pragma once
// Answers every request of the windows' web views from the embedded front end. Pure: the GTK
// scheme handler turns the request into a URI and the answer into a response.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_context.hpp"

namespace mv {

inline constexpr const char PAGE_SCHEME[] = "mvpet";
inline constexpr const char PAGE_ORIGIN[] = "mvpet://localhost";

struct PageResponse {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// uri is the full request URI, e.g. "mvpet://localhost/js/native.js?x#y". Unknown paths fall
// back to the pet window's page, so there is always an answer while index.html is embedded.
PageResponse answer_page_request(const AppContext& context, std::string_view uri);

}  // namespace mv
