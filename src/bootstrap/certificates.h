// Agent certificates named in the configuration (hostCredentials
// certificatePath and certificateType): finding the file and uploading it.
// A configured path is only taken from inside the configuration folder or
// the working folder, so a configuration cannot send other files of the
// machine to the hub. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "hub/hub_session.h"

namespace qv {

struct CertificateFolders {
  // Both absolute; the root folder "/" counts for neither.
  std::string configuration_folder;
  std::string working_folder;
  std::string home;                  // for "~"
};

// The places a configured path is looked for, in order: an absolute path
// itself and the configuration folder joined with its file name; a relative
// path joined with the configuration folder, then with the working folder;
// then the configuration folder joined with the file name, when not yet
// listed.
std::vector<std::string> certificate_candidates(const std::string& configured, const CertificateFolders& folders);

// True when `path`, with its links resolved, lies inside the configuration
// folder or the working folder.
bool inside_allowed_folders(const std::string& path, const CertificateFolders& folders);

// The first candidate inside the allowed folders that is a regular file.
// Throws qv::Error("Certificate file not found at <path>. Checked: ...").
std::string resolve_certificate_path(const std::string& configured, const CertificateFolders& folders);

// Uploads the file for the agent: a ".json" file parsed and sent as JSON,
// anything else as its bytes (an empty file is refused), with the
// Certificate-Ext header. Throws qv::Error or the hub's error.
void upload_certificate(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                        const std::string& certificate_path, const std::string& certificate_type,
                        const CertificateFolders& folders);

}  // namespace qv
