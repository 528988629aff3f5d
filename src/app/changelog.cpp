/*
 * Fetches the release notes of one version with a single libcurl request. Every outcome maps to a
 * status plus either a JSON body or a detail text. A failed transfer, any other status of 400 or
 * more, or a body that does not parse becomes 502, while a 404 stays 404.
 */
#include "app/changelog.h"

#include <curl/curl.h>

#include "core/errors.h"
#include "core/text.h"
#include "log/log.h"

namespace qv {
namespace {

// This is the libcurl write callback. It appends each chunk to the string set as WRITEDATA and
// returns the full size, since returning less makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

ChangelogAnswer fetch_automator_changelog(const std::string& version) {
  std::string base = get_env("CHANGELOG_API_BASE_URL").value_or(kDefaultChangelogBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/changelog/automator/" + url_encode_segment(version);

  ChangelogAnswer answer;
  std::string body;
  long status = 0;
  CURL* curl = curl_easy_init();
  CURLcode rc = CURLE_FAILED_INIT;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    // NOSIGNAL keeps libcurl's timeout from using signals, which a multi-threaded server needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    rc = curl_easy_perform(curl);
    // The status is read only after a completed transfer. Any status below 400 goes on to JSON
    // parsing.
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
  }
  if (rc != CURLE_OK) {
    log_exception("Failed to fetch automator changelog", Error(curl_easy_strerror(rc)));
    answer.status = 502;
    answer.detail = "Failed to reach changelog service";
    return answer;
  }
  if (status == 404) {
    answer.status = 404;
    answer.detail = "Changelog not found";
    return answer;
  }
  if (status >= 400) {
    answer.status = 502;
    answer.detail = "Changelog service error: " + std::to_string(status);
    return answer;
  }
  try {
    answer.body = parse_json(body);
  } catch (const JsonParseError&) {
    log_error("Invalid JSON from changelog service");
    answer.status = 502;
    answer.detail = "Invalid response from changelog service";
    return answer;
  }
  answer.status = 200;
  return answer;
}

}  // namespace qv
