/*
 * Finds an agent certificate file from its configured path and uploads it to the hub.
 * resolve_certificate_path walks the candidates from certificate_candidates and skips any whose
 * resolved location falls outside the configuration folder and the working folder. It returns the
 * first candidate that is a regular file. upload_certificate then checks the file's size, reads it
 * and sends it, either parsed as JSON or as raw bytes. The choice depends on the header value
 * derived from the file's extension.
 */
#include "bootstrap/certificates.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "bootstrap/bootstrap_settings.h"
#include "core/limits.h"
#include "core/text.h"
#include "hub/agents_api.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// Both paths absolute and without "." or ".." parts.
bool within(const fs::path& path, const fs::path& folder) {
  // An empty folder or a relative path never matches. A path outside the folder relates to it with
  // a leading "..", e.g. "/etc/x" against "/srv" gives "../etc/x". The folder itself gives ".",
  // which passes.
  if (folder.empty() || !path.is_absolute()) return false;
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // Links are followed as far as the path exists. If that fails, the plain lexical form is
  // compared instead, so the check still runs.
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

}  // namespace

std::vector<std::string> certificate_candidates(const std::string& configured, const CertificateFolders& folders) {
  const fs::path normalized = expand_user(trim(configured), folders.home);
  const fs::path config = folders.configuration_folder;
  std::vector<std::string> out;
  // Candidates keep their first-seen order, and normalised duplicates are dropped. For an absolute
  // path the final file-name entry repeats an earlier one, so it only adds something for relative
  // paths.
  auto add = [&](const fs::path& p) {
    const std::string text = p.lexically_normal().string();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  if (normalized.is_absolute()) {
    add(normalized);
    add(config / normalized.filename());
  } else {
    // E.g. "certs/a.pem" with configuration folder "/etc/qv" and working folder "/srv" gives
    // "/etc/qv/certs/a.pem", then "/srv/certs/a.pem", then "/etc/qv/a.pem".
    add(config / normalized);
    add(fs::path(folders.working_folder) / normalized);
  }
  add(config / normalized.filename());
  return out;
}

bool inside_allowed_folders(const std::string& path, const CertificateFolders& folders) {
  const fs::path p = resolved(path);
  // The root folder would allow every file of the machine: it counts for
  // neither folder.
  for (const auto& folder : {folders.configuration_folder, folders.working_folder}) {
    // Both sides are resolved, so a link inside an allowed folder is judged by where it leads.
    const fs::path allowed = resolved(folder);
    if (allowed != allowed.root_path() && within(p, allowed)) return true;
  }
  return false;
}

std::string resolve_certificate_path(const std::string& configured, const CertificateFolders& folders) {
  // Used only in the not-found message.
  const std::string normalized = expand_user(trim(configured), folders.home);
  const auto candidates = certificate_candidates(configured, folders);
  for (const auto& candidate : candidates) {
    // A candidate outside the allowed folders is logged and skipped rather than being fatal; the
    // call throws only when no allowed regular file is found.
    if (!inside_allowed_folders(candidate, folders)) {
      log_warning(fmt::format("Certificate path '{}' lies outside the configuration folder and the working folder; "
                              "not used",
                              candidate));
      continue;
    }
    std::error_code ec;
    // With an error code, a missing or unreadable candidate gives false and the loop moves on.
    if (fs::is_regular_file(candidate, ec)) {
      log_info(fmt::format("Resolved certificate path '{}' to '{}'", configured, candidate));
      return candidate;
    }
  }
  throw Error("Certificate file not found at " + normalized + ". Checked: " + join(candidates, ", "));
}

void upload_certificate(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                        const std::string& certificate_path, const std::string& certificate_type,
                        const CertificateFolders& folders) {
  const std::string path = resolve_certificate_path(certificate_path, folders);
  // The extension is lower-cased and its dot removed, e.g. "Client.PEM" gives "pem". The branch
  // below tests the mapped header value, not this raw extension.
  std::string extension = to_lower(fs::path(path).extension().string());
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  const std::string ext = certificate_extension_header(extension);
  std::error_code ec;
  // The limit applies only when file_size succeeded, so its error value is not taken for an
  // oversized file.
  if (fs::file_size(path, ec) > limits::kCertificateMaxBytes && !ec)
    throw Error(fmt::format("Certificate file {} is larger than {} bytes", path, limits::kCertificateMaxBytes));
  const std::string bytes = read_file(path);
  if (ext == "json") {
    log_info(fmt::format("Uploading {} certificate for agent {} from {} (JSON)", certificate_type, agent_id, path));
    put_agent_certificate_json(hub, pipeline_id, agent_id, certificate_type, parse_json(bytes), ext);
    return;
  }
  // Only the raw-bytes branch checks for an empty file.
  if (bytes.empty()) throw Error("Certificate file " + path + " is empty");
  log_info(fmt::format("Uploading {} certificate for agent {} from {} ({} bytes)", certificate_type, agent_id, path,
                       bytes.size()));
  put_agent_certificate(hub, pipeline_id, agent_id, certificate_type, bytes, ext);
}

}  // namespace qv
