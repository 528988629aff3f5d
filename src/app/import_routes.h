// The import routes' work, given the uploaded file's bytes and the logged-in
// session: package import and validation, full hub backup restore, users
// and OIDC documents. Each returns the route's ApiMessage answer or throws
// ImportRouteError with the status and detail to answer. Runs on the
// request's thread; uses the session's hub, scheduler token and preferences.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace qv {

struct ImportRouteError : Error {
  ImportRouteError(int status, const std::string& detail) : Error(detail), status(status) {}
  int status;
};

using ImportHandler = std::function<Json(const std::string& upload)>;

// (path, handler) of POST /api/import/all, /validate-all, /full-backup,
// /users and /oidc. The caller checks the session (401) and the form's file
// field (422); the handlers refuse an empty upload (400).
const std::vector<std::pair<std::string, ImportHandler>>& import_routes();

}  // namespace qv
