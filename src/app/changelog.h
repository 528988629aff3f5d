// The program's own release notes, fetched from the changelog web service
// (CHANGELOG_API_BASE_URL) for the About screen.
#pragma once
#include <string>

#include "core/json.h"

namespace qv {

// The default service address when CHANGELOG_API_BASE_URL is not set.
inline constexpr const char* kDefaultChangelogBaseUrl = "https://changelog.quorvia.com/api";

struct ChangelogAnswer {
  int status = 200;  // 200 with `body`, else the status to answer with `detail`
  Json body;
  std::string detail;
};

// GET <base>/changelog/automator/<version> with a 5-second limit and
// certificate verification on, mapped to the answer of the changelog route.
ChangelogAnswer fetch_automator_changelog(const std::string& version);

}  // namespace qv
