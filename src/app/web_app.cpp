/*
 * Builds the console's HTTP server on the httplib library: WebServer owns an Impl holding the
 * options, the static folder, the request guard, the access gate, tainted-connection records and
 * the routed server. The constructor configures the server, mounts /static and registers every
 * route, and bind() then listen() start it. Each request first passes screen(), which runs from
 * both the Expect: 100-continue hook and the pre-routing hook, so refusals happen before any body
 * is read. api() wraps the API handlers, turning typed failures into JSON detail or 422 answers.
 * Other failures reach the exception handler as a plain 500, and handlers share the process-wide
 * session through state().
 */
#include "app/web_app.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <tuple>

#include "app/access_secret.h"
#include "app/agent_listing.h"
#include "app/api_answers.h"
#include "app/api_requests.h"
#include "app/body_limits.h"
#include "app/bulk_create.h"
#include "app/bulk_requests.h"
#include "app/bulk_template.h"
#include "app/changelog.h"
#include "app/duplicate_routes.h"
#include "app/entity_runs.h"
#include "app/hub_overview.h"
#include "app/import_routes.h"
#include "app/lingering_close.h"
#include "app/login_failure.h"
#include "app/request_guard.h"
#include "app/route_list.h"
#include "app/session_state.h"
#include "app/source_discovery.h"
#include "app/static_assets.h"
#include "app/tainted_connections.h"
#include "app/upload_check.h"
#include "app/upload_store.h"
#include "app/version.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/listen_backlog.h"
#include "core/text.h"
#include "hub/discovery_api.h"
#include "hub/hub_operations.h"
#include "hub/vantor_client.h"
#include "log/log.h"
#include "mcp/client_install.h"
#include "mcp/web_mount.h"
#include "package/all_pipelines.h"
#include "package/downloads.h"
#include "package/full_backup.h"
#include "package/global_config_export.h"
#include "package/pipeline_packages.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

using httplib::Request;
using httplib::Response;
using Handler = std::function<void(const Request&, Response&)>;

// A failure answered with a status and {"detail": message}.
struct ApiError : Error {
  ApiError(int status, const std::string& detail) : Error(detail), status(status) {}
  // The HTTP status sent with the message: api() copies it into the response, so any integer given
  // here (401, 404, 409 or 500 in this file) becomes the answer's status.
  int status;
};

// Compact JSON: an indent of -1 prints on one line, and the replace handler puts U+FFFD in place
// of invalid UTF-8 in strings, such as hub data or file names, instead of throwing, so an odd byte
// cannot turn an answer into a 500.
std::string json_text(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

void send_json(Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(json_text(body), "application/json");
}

void send_detail(Response& res, int status, const std::string& detail) {
  send_json(res, Json{{"detail", detail}}, status);
}

// Every API handler: validation failures become 422, ApiError its status.
// Anything else reaches the server's exception handler (500).
Handler api(Handler handler) {
  // The handler is moved into the lambda, which owns it for the life of the route. Exceptions not
  // listed here propagate to the exception handler set in configure_server, which logs them and
  // answers 500.
  return [handler = std::move(handler)](const Request& req, Response& res) {
    try {
      handler(req, res);
    } catch (const ValidationFailed& v) {
      send_json(res, v.body(), 422);
    } catch (const BodyTooLarge& e) {
      send_detail(res, 413, e.what());
    } catch (const ApiError& e) {
      send_detail(res, e.status, e.what());
    }
  };
}

std::optional<std::string> header(const Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// Routes need both a hub token and a base URL.
void require_auth() {
  // Both halves are checked: a token without a base URL, or a base URL without a token, still
  // counts as logged out and is answered 401 through api().
  if (!state().token() || state().base_url().empty()) throw ApiError(401, "Authentication required");
}

// The identifier between `prefix` and `suffix` in the raw request target, so
// that an encoded "/" (%2F) stays inside the identifier.
std::string path_segment(const Request& req, const std::string& prefix, const std::string& suffix = "") {
  // The raw target is used instead of req.path, which the library has already decoded. Example:
  // the target "/api/export/pipeline/a%2Fb/full?x=1" loses its query, then the 21-character prefix
  // and the 5-character "/full" are cut, leaving "a%2Fb", which decodes to "a/b".
  std::string path = req.target.substr(0, req.target.find('?'));
  // A target that does not start with the prefix, or that is shorter than prefix plus suffix,
  // gives an empty identifier instead of a negative length. Only the suffix's length is removed
  // here; the route pattern chose the request.
  if (path.rfind(prefix, 0) != 0 || path.size() < prefix.size() + suffix.size()) return {};
  std::string middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  return url_decode(middle);
}

// A query parameter the route cannot do without: missing, it is refused with
// 422 like a missing body field.
std::string required_query(const Request& req, const char* name) {
  // The 422 body has the same shape as validation failures of JSON bodies: loc ["query", name],
  // msg "Field required", type "missing".
  if (req.has_param(name)) return req.get_param_value(name);
  throw ValidationFailed(Json::array(
      {Json{{"loc", Json::array({"query", name})}, {"msg", "Field required"}, {"type", "missing"}}}));
}

const httplib::MultipartFormData* form_part(const Request& req, const char* name) {
  // Multipart parts are looked up by field name, so text fields are found here as well as files.
  // The pointer points into req.files and is valid only while the request lives.
  auto it = req.files.find(name);
  return it == req.files.end() ? nullptr : &it->second;
}

// A missing field is appended to `errors` and gives an empty string, so a caller can read every
// field first and then refuse once, listing all missing fields.
std::string required_form_text(const Request& req, const char* name, Json& errors) {
  if (auto part = form_part(req, name)) return part->content;
  errors.push_back(Json{{"loc", Json::array({"body", name})}, {"msg", "Field required"}, {"type", "missing"}});
  return {};
}

// Headers on every answer: the console is never framed by another page, and
// answers are never sniffed into another type.
httplib::Headers security_headers() {
  // These become the server's default headers in configure_server, so they also go on static
  // files, redirects and error answers the library makes itself.
  return {{"X-Frame-Options", "DENY"},
          {"Content-Security-Policy", "frame-ancestors 'none'"},
          {"X-Content-Type-Options", "nosniff"}};
}

// The detail of an error answer the HTTP library made itself (empty body).
std::optional<std::string> library_error_detail(int status) {
  // Only statuses listed here get a detail body; for any other status the error handler leaves the
  // answer untouched.
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request body too large";
    case 414: return "Request URI too long";
    case 416: return "Range Not Satisfiable";
    default: return std::nullopt;
  }
}

// Exports run on the request's thread with the logged-in hub session and the
// session's scheduler token; `include_secrets` is off unless asked for.
package::ExportSources session_export_sources() {
  // Built anew on each call from the current session, so an export after a new login uses the new
  // hub session.
  return package::export_sources(state().hub(), state().horlo_token());
}

bool include_secrets_query(const Request& req) {
  // An absent parameter means false; a present value is judged by parse_query_bool.
  return req.has_param("include_secrets") && parse_query_bool("include_secrets", req.get_param_value("include_secrets"));
}

void send_download(Response& res, std::string bytes, const std::string& media_type, const std::string& file_name) {
  // The file name reaches the header only through package::download_disposition, and the bytes are
  // passed on by move.
  res.set_header("Content-Disposition", package::download_disposition(file_name));
  res.set_content(std::move(bytes), media_type);
}

// Runs one export: a pipeline in maintenance is answered 409 (logged at
// information level as `maintenance_log` + the reason), any other failure 500.
template <typename Export>
void run_export(Export&& work, const std::string& failure_log, const std::string& maintenance_log = "") {
  // The login check runs before the work, so api() answers an unauthenticated request with 401
  // without touching the hub.
  require_auth();
  try {
    work();
  } catch (const package::PipelineInMaintenanceError& e) {
    // Without a maintenance message, a pipeline in maintenance is treated as an ordinary failure:
    // 500 and no information-level log. The single-pipeline export routes pass a message and get
    // 409; the all-pipelines and full-backup routes pass none.
    if (maintenance_log.empty()) throw ApiError(500, e.what());
    log_info(maintenance_log + e.what());
    throw ApiError(409, e.what());
  } catch (const ValidationFailed&) {
    throw;
  } catch (const std::exception& e) {
    log_exception(failure_log, e);
    throw ApiError(500, e.what());
  }
}

// Whether a pipeline and one of its agents exist, for the words of a 404.
AgentLookup look_up_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  try {
    // Comparing agent ids needs no secrets, so the config is fetched without them; agents are
    // matched on their "agentId" field, compared as JSON values.
    Json agents = agent_list(get_pipeline_config(hub, pipeline_id, /*include_secrets=*/false));
    for (const auto& a : agents)
      if (a["agentId"] == Json(agent_id)) return AgentLookup::AgentPresent;
    return AgentLookup::AgentMissing;
  } catch (const std::exception& e) {
    // Only a hub 404 means the pipeline itself is missing. Any other failure gives NotLooked, so
    // the caller's wording claims neither case.
    return hub_failure_status(e) == 404 ? AgentLookup::PipelineMissing : AgentLookup::NotLooked;
  }
}

// Ranks log levels by severity from 0 (trace) to 5 (critical), and an unknown name counts as info
// (2). Example: "warning" ranks 3, above info, so configure_server turns the access log off;
// "verbose" ranks 2 and keeps it on.
int level_rank(const std::string& level) {
  static const char* order[] = {"trace", "debug", "info", "warning", "error", "critical"};
  for (int i = 0; i < 6; ++i)
    if (level == order[i]) return i;
  return 2;
}

}  // namespace

// Members are destroyed in reverse order of declaration, so svr goes first, before the mcp
// transports, the tainted-connection records, the gate and the guard that its handlers use.
struct WebServer::Impl {
  ServerOptions options;
  std::string static_dir;
  AssetRewriteMap rewrites;
  InMemoryAssets memory_assets;  // fingerprinted copies the static folder could not take
  RequestGuard guard;
  std::optional<AccessGate> gate;  // set before the server is configured
  TaintedConnections tainted;
  std::unique_ptr<mcp::McpHttpTransports> mcp;  // outlives the server that calls it
  RoutedServer svr;
  ListenBacklog backlog;  // the server's listening socket, widened once bound
  // Set once bind() succeeds, so a later bind(), for example from listen() after an explicit
  // bind(), does not bind a second time.
  bool bound = false;
  // Serializes the access-log lines that worker threads print, so that they do not interleave.
  std::mutex access_mu;

  std::optional<int> screen(const Request& req, Response& res);
  void configure_server();
  void register_routes();
  void serve_index(const Request&, Response& res) const;
  bool trade_access_token(const Request& req, Response& res) const;
};

// Runs before routing and before any body is read. Refuses, with the status it
// returns: any request on a tainted connection, requests the guard refuses,
// API requests without the access token (401), and bodies over the route's
// limit (so that they are never held in memory).
// A refused request with a body taints its connection: the logger then ends
// the connection once the answer is written.
std::optional<int> WebServer::Impl::screen(const Request& req, Response& res) {
  // A connection is identified by remote address, remote port and local port, the same key the
  // logger uses to decide whether to close after answering.
  const std::string connection = TaintedConnections::key(req.remote_addr, req.remote_port, req.local_port);
  std::optional<size_t> length;
  if (req.has_header("Content-Length")) length = parse_content_length(req.get_header_value("Content-Length"));
  // A body is assumed whenever Transfer-Encoding is sent, or when Content-Length is present and
  // not zero. An unparseable Content-Length leaves `length` empty, which also counts as a body, so
  // refusing it taints the connection too.
  const bool has_body = req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && length != 0);
  // Every refusal closes the connection after the answer. When a body was announced, it also marks
  // the connection, so later requests on it are refused and the logger drains and closes it.
  auto refuse = [&](int status, const std::string& detail) {
    if (has_body) tainted.mark(connection);  // its unread body follows on this connection
    send_detail(res, status, detail);
    res.set_header("Connection", "close");
    return std::optional<int>(status);
  };
  // Checked first: bytes after a refused request may be that request's unread body, so nothing
  // more on the connection is read as a new request.
  if (tainted.is_tainted(connection))
    return refuse(400, "Request refused: an earlier request on this connection was refused before its body was read");
  if (auto refusal = guard.check(req.method, req.path, header(req, "Host"), header(req, "Origin"),
                                 header(req, "Sec-Fetch-Site")))
    return refuse(403, *refusal);
  // Only paths the gate protects need the cookie or the Authorization header. WWW-Authenticate is
  // set before refuse() writes the 401 body.
  if (AccessGate::is_protected_path(req.path) && !gate->admits(header(req, "Cookie"), header(req, "Authorization"))) {
    res.set_header("WWW-Authenticate", "Bearer");
    return refuse(401, kAccessRefusedDetail);
  }
  // The size checks follow the access checks, so a request refused for access is answered 401 or
  // 403 even when its body is also too large.
  if (req.has_header("Content-Length") && !length) return refuse(400, "Invalid Content-Length header");
  // Example: a Content-Length of 2,000,000 on a route whose limit is 1,000,000 is answered 413
  // naming that limit, and the body is never read.
  const size_t limit = body_limit_for(req.path);
  if (length && *length > limit)
    return refuse(413, "Request body too large: this route accepts at most " + std::to_string(limit) + " bytes");
  // A chunked body has no length to compare in advance. Only upload paths accept one; every other
  // route must declare a Content-Length or get 411.
  if (!length && req.has_header("Transfer-Encoding") && !is_upload_path(req.path))
    return refuse(411, "A JSON body must be sent with a Content-Length header");
  return std::nullopt;
}

// The printed address's first visit: the token in the query becomes the
// console's cookie (when it is the right one), and the browser is sent on to
// the same address without it, so that it stays in neither the address bar
// nor the history.
bool WebServer::Impl::trade_access_token(const Request& req, Response& res) const {
  // Runs only when the token parameter is present. A wrong token still gets the redirect, just
  // without a cookie, so the token leaves the address either way.
  if (!req.has_param(kAccessTokenParameter)) return false;
  if (gate->matches(req.get_param_value(kAccessTokenParameter))) res.set_header("Set-Cookie", gate->set_cookie_header());
  std::string query;
  // Rebuilds the query from every other parameter, re-encoded. Example: "/?<token>=X&view=a" gives
  // Location "/?view=a"; with no other parameter, Location is the bare path.
  for (const auto& [name, value] : req.params) {
    if (name == kAccessTokenParameter) continue;
    query += (query.empty() ? "?" : "&") + url_encode_query(name) + "=" + url_encode_query(value);
  }
  // 303 makes the browser follow with a GET. no-store keeps the redirect out of caches, and
  // no-referrer keeps the address with the token out of the next request's Referer.
  res.status = 303;
  res.set_header("Location", req.path + query);
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  return true;
}

void WebServer::Impl::serve_index(const Request& req, Response& res) const {
  if (trade_access_token(req, res)) return;
  // Read on each request, then passed through rewrite_index_html with the fingerprint map, so the
  // page names the fingerprinted assets. A missing file and a read failure give the same 500
  // detail.
  fs::path index = fs::path(static_dir) / "index.html";
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) {
    send_detail(res, 500, "UI assets missing");
    return;
  }
  std::string html;
  try {
    html = read_file(index.string());
  } catch (const std::exception&) {
    send_detail(res, 500, "UI assets missing");
    return;
  }
  res.set_content(rewrite_index_html(std::move(html), rewrites), "text/html; charset=utf-8");
}

void WebServer::Impl::register_routes() {
  // httplib tries a method's handlers in the order they were registered and uses the first whose
  // pattern matches, so the order of registrations below decides which route takes an ambiguous
  // path.
  svr.Get("/", [this](const Request& req, Response& res) { serve_index(req, res); });

  // Fingerprinted copies held in memory (files on disk are served by the mount).
  for (const auto& [name, bytes] : memory_assets) {
    // Only names ending in .css get text/css; every other in-memory asset is served as JavaScript.
    std::string type = name.ends_with(".css") ? "text/css" : "text/javascript";
    std::string body = bytes;
    // Route strings are regular expressions, so each dot is escaped to match only itself:
    // "app.1a2b.js" becomes the pattern app\.1a2b\.js. The body and type are copied into the
    // handler, which serves them without touching disk.
    svr.Get("/static/" + std::regex_replace(name, std::regex(R"(\.)"), "\\."),
            [body, type](const Request&, Response& res) { res.set_content(body, type); });
  }

  svr.Get("/api/healthz", api([](const Request&, Response& res) { send_json(res, Json{{"status", "ok"}}); }));

  svr.Get("/api/version", api([](const Request&, Response& res) {
            std::string version;
            try {
              // A version that cannot be read is answered as "unknown" with status 200, so the
              // route itself does not fail.
              version = get_version();
            } catch (const std::exception& e) {
              log_error(std::string("Failed to get version: ") + e.what());
              version = "unknown";
            }
            send_json(res, Json{{"version", version}});
          }));

  svr.Get("/api/state", api([](const Request&, Response& res) { send_json(res, state().snapshot()); }));

  svr.Get(R"(/api/changelog/automator/(.+))", api([](const Request& req, Response& res) {
            // Taken from the raw target, so an encoded "/" stays part of the version. When the
            // changelog's status is not 200, that status and its detail are passed through.
            std::string version = path_segment(req, "/api/changelog/automator/");
            ChangelogAnswer answer = fetch_automator_changelog(version);
            if (answer.status == 200)
              send_json(res, answer.body);
            else
              send_detail(res, answer.status, answer.detail);
          }));

  svr.Post("/api/login", api([](const Request& req, Response& res) {
             // The body is parsed and validated before any hub call, so a malformed login is
             // answered 422 and changes nothing.
             LoginRequest login = parse_login_request(parse_json_body(req.body));
             // A refused login changes nothing: the session, its client and the
             // installed client stay those of the last successful login.
             HubSession hub;
             try {
               hub = authenticate(login.base_url, login.username, login.password, login.use_ssl,
                                  login.skip_verify);
             } catch (const std::exception& e) {
               // The raw error stays in the log; the answer says what to do next.
               log_exception("Authentication failed", e);
               send_json(res, login_failure_answer(describe_login_failure(e, login.base_url, login.use_ssl)), 401);
               return;
             }
             // Runs only after authentication succeeds: the client is installed process-wide, then
             // the session's auth and preferences are replaced. const_pointer_cast makes the
             // session's const client pointer mutable for the setter.
             set_vantor_client(std::const_pointer_cast<VantorClient>(hub.client));
             state().set_auth(hub, login.base_url, login.use_ssl, login.skip_verify);
             state().set_preferences(login.enable_scheduling, login.create_tables);
             send_json(res, api_message("Authentication successful"));
           }));

  svr.Post("/api/logout", api([](const Request&, Response& res) {
             state().clear_auth();
             send_json(res, api_message("Logged out"));
           }));

  svr.Post("/api/upload", api([](const Request& req, Response& res) {
             // The YAML file or the archive arrives as the multipart part named "file"; when it is
             // missing, the answer is the same 422 shape as a missing JSON field.
             const httplib::MultipartFormData* file = form_part(req, "file");
             if (!file)
               throw ValidationFailed(Json::array(
                   {Json{{"loc", Json::array({"body", "file"})}, {"msg", "Field required"}, {"type", "missing"}}}));
             StoredUpload stored;
             try {
               // Only UploadRefused becomes 400. api() does not catch other exceptions from
               // storing, so they end as 500 in the exception handler.
               stored = store_upload(file->filename, file->content);
             } catch (const UploadRefused& e) {
               throw ApiError(400, e.what());
             }
             // The check of `quorvia-config check`, naming the file as the operator
             // knows it: the upload's own name, or the document's name in the archive.
             UploadedFile upload;
             upload.name = file->filename;
             upload.path = stored.config_path;
             // The .zip test ignores case. Example: "bundle.ZIP" whose configuration was stored as
             // "<session>/tables.yaml" is shown as "tables.yaml"; a "tables.yaml" uploaded
             // directly is shown as itself.
             upload.shown_name = ends_with_ci(file->filename, ".zip") ? fs::path(stored.config_path).filename().string()
                                                                       : file->filename;
             UploadCheck check = check_upload_file(stored.config_path, upload.shown_name);
             upload.check_errors = check.errors;
             // The check's errors are stored with the upload before it is registered, so the
             // returned id refers to an upload whose check result is already known.
             std::string file_id = state().register_upload(upload);
             send_json(res, upload_answer(file_id, file->filename, upload.shown_name, check));
           }));

  svr.Get("/api/run/current", api([](const Request& req, Response& res) {
            // With `since`, the log comes in pages (at most `limit` lines, and
            // never more than one page's worth): the caller asks again from
            // logStart + its lines until it has logCount lines.
            LogSlice slice;
            // Without `since`, include_logs alone decides whether logs are included, and the slice
            // keeps its default bounds.
            if (req.has_param("include_logs"))
              slice.include = parse_query_bool("include_logs", req.get_param_value("include_logs"));
            // `since` implies logs. The line count is the smaller of the page size and `limit`,
            // with `limit` raised to at least 1: limit=0 gives 1 line, and a limit above the page
            // size gives the page size. In this branch bytes are capped at one page.
            if (req.has_param("since")) {
              slice.include = true;
              slice.since = static_cast<size_t>(parse_query_index("since", req.get_param_value("since")));
              size_t lines = limits::kRunLogPageLines;
              if (req.has_param("limit"))
                lines = std::min(lines, static_cast<size_t>(std::max<long long>(
                                            1, parse_query_index("limit", req.get_param_value("limit")))));
              slice.max_lines = lines;
              slice.max_bytes = limits::kRunLogPageBytes;
            }
            send_json(res, run_snapshot_answer(state().run_view(slice)));
          }));

  // The plan of the current run (a preview, or the plan an only-changes run
  // applied), as a JSON download.
  svr.Get("/api/run/plan", api([](const Request&, Response& res) {
            // A null plan gives 404. Otherwise the plan is sent as a download, indented by 2.
            Json plan = state().run_plan();
            if (plan.is_null()) throw ApiError(404, "The current run has no plan: start a preview first");
            send_download(res, plan.dump(2), "application/json", "plan.json");
          }));

  // Stops the running run after the table in hand; like the duplication's
  // cancel, success false when there is nothing to stop.
  svr.Post("/api/run/stop", api([](const Request&, Response& res) {
             // Having nothing to stop is not an error: the answer is 200 with success false.
             if (!state().request_run_stop()) {
               send_json(res, api_message("No run is currently running", false));
               return;
             }
             log_info("Stop of the current run requested by the operator");
             send_json(res, api_message("Stop requested: the run ends after the table in hand"));
           }));

  svr.Get("/api/pipelines", api([](const Request&, Response& res) {
            require_auth();
            std::vector<PipelineEntry> entries;
            try {
              entries = list_pipelines(state().hub());
            } catch (const std::exception& e) {
              log_exception("Failed to list pipelines", e);
              throw ApiError(500, e.what());
            }
            Json list = Json::array();
            // Absent names and descriptions are sent as JSON null, so each entry carries the same
            // four keys.
            for (const auto& p : entries)
              list.push_back(Json{{"id", p.id},
                                  {"name", p.name ? Json(*p.name) : Json(nullptr)},
                                  {"description", p.description ? Json(*p.description) : Json(nullptr)},
                                  {"isInMaintenanceMode", p.is_in_maintenance_mode}});
            send_json(res, Json{{"pipelines", list}});
          }));

  // Bulk operations on what the pipeline's source agent sees.
  svr.Get("/api/bulk/schemas", api([](const Request& req, Response& res) {
            // The query parameters are required before the login check, so a request missing
            // pipelineId gets 422 even when logged out.
            const std::string pipeline_id = required_query(req, "pipelineId");
            require_auth();
            // One local session object serves both hub calls, so both parts of the answer come
            // from the same login.
            const HubSession hub = state().hub();
            std::vector<std::string> schemas;
            try {
              schemas = list_source_schemas(hub, pipeline_id);
            } catch (const std::exception& e) {
              log_exception("Failed to list source schemas for pipeline " + escape_control_characters(pipeline_id), e);
              throw ApiError(500, e.what());
            }
            // Outside the try above: if this call throws, the failure is not logged with the
            // pipeline id and reaches the server's exception handler as a 500.
            auto [source_type, target_type] = infer_agent_schema_types(hub, pipeline_id);
            send_json(res, Json{{"schemas", schemas}, {"sourceType", source_type}, {"targetType", target_type}});
          }));

  svr.Get("/api/bulk/tables", api([](const Request& req, Response& res) {
            const std::string pipeline_id = required_query(req, "pipelineId");
            const std::string schema = required_query(req, "schema");
            require_auth();
            try {
              send_json(res, Json{{"tables", list_source_tables(state().hub(), pipeline_id, schema)}});
            } catch (const std::exception& e) {
              log_exception("Failed to list source tables for pipeline " + escape_control_characters(pipeline_id) +
                                " schema " + escape_control_characters(schema),
                            e);
              throw ApiError(500, e.what());
            }
          }));

  svr.Post("/api/bulk/create", api([](const Request& req, Response& res) {
             // As on the other JSON routes, the body is validated (422) before the login check
             // (401).
             BulkCreateRequest bulk = parse_bulk_create_request(parse_json_body(req.body));
             require_auth();
             try {
               send_json(res, bulk_create_answer(state(), bulk));
             } catch (const std::exception& e) {
               log_exception("Bulk create entities failed", e);
               throw ApiError(500, e.what());
             }
           }));

  svr.Post("/api/bulk/template", api([](const Request& req, Response& res) {
             BulkTemplateRequest wanted = parse_bulk_template_request(parse_json_body(req.body));
             require_auth();
             // Refusals that depend only on the request are answered 400 before the hub is
             // contacted.
             if (auto refusal = bulk_template_refusal(wanted)) throw ApiError(400, *refusal);
             BulkTemplate built;
             try {
               built = build_bulk_template(state().hub(), wanted);
             } catch (const std::exception& e) {
               log_exception("Failed to build the bulk template for pipeline " +
                                 escape_control_characters(wanted.pipeline_id),
                             e);
               throw ApiError(500, e.what());
             }
             // Sent as a YAML attachment under the file name the builder chose.
             res.set_header("Content-Disposition", attachment_disposition(built.file_name));
             res.set_content(built.yaml, "application/x-yaml");
           }));

  // Exports and backups: downloads of pipelines and of the whole hub, and the
  // hub-wide settings as JSON.
  svr.Get(R"(/api/export/pipeline/(.+)/full)", api([](const Request& req, Response& res) {
            const std::string id = path_segment(req, "/api/export/pipeline/", "/full");
            const bool secrets = include_secrets_query(req);
            const std::string shown = escape_control_characters(id);
            // Passing a maintenance message makes a pipeline in maintenance answer 409 instead of
            // 500.
            run_export([&] {
              package::ExportDownload d = package::export_pipeline_full_backup(session_export_sources(), id, secrets);
              send_download(res, std::move(d.bytes), d.media_type, d.file_name);
            }, "Failed to export full backup for pipeline " + shown, "Pipeline " + shown + " skipped from full backup: ");
          }));
  // Registered after the "/full" route: "(.+)" would also match ".../full", and the first
  // registered match wins, so this order sends full-backup requests to the route above.
  svr.Get(R"(/api/export/pipeline/(.+))", api([](const Request& req, Response& res) {
            const std::string id = path_segment(req, "/api/export/pipeline/");
            const bool secrets = include_secrets_query(req);
            const std::string shown = escape_control_characters(id);
            run_export([&] {
              package::ExportDownload d =
                  package::export_pipeline_entities_package(session_export_sources(), id, secrets);
              send_download(res, std::move(d.bytes), d.media_type, d.file_name);
            }, "Failed to export pipeline " + shown, "Pipeline " + shown + " skipped from backup: ");
          }));
  svr.Get("/api/export/all-pipelines", api([](const Request& req, Response& res) {
            package::AllPipelinesOptions options;
            options.include_secrets = include_secrets_query(req);
            // No maintenance message is passed, so a PipelineInMaintenanceError thrown by this
            // export is answered 500.
            run_export([&] {
              std::string bytes = package::export_all_pipelines_yaml(session_export_sources(), options);
              // The download name is stamped with local_timestamp() at the time of the answer.
              send_download(res, std::move(bytes), "application/zip",
                            package::all_pipelines_download_name(local_timestamp()));
            }, "Failed to export all pipelines");
          }));
  svr.Get("/api/export/full-backup", api([](const Request& req, Response& res) {
            const bool secrets = include_secrets_query(req);
            run_export([&] {
              std::string bytes =
                  package::export_full_vantor_backup(session_export_sources(), secrets, state().horlo_token());
              send_download(res, std::move(bytes), "application/zip",
                            package::full_backup_download_name(local_timestamp()));
            }, "Failed to export full Vantor backup");
          }));
  using SettingsExport = std::function<Json(const HubSession&, bool include_secrets)>;
  // Each entry holds a URL suffix, the words for the failure log and the reader; readers that take
  // no secrets ignore the flag. Example: "smtp" registers GET /api/export/smtp and logs "Failed to
  // export SMTP settings" on failure.
  const std::vector<std::tuple<std::string, std::string, SettingsExport>> settings_exports = {
      {"global-configs", "global configs", [](const HubSession& h, bool) { return package::export_global_configs(h); }},
      {"smtp", "SMTP settings", [](const HubSession& h, bool s) { return package::export_smtp_settings(h, s); }},
      {"webhooks", "webhooks config", [](const HubSession& h, bool) { return package::export_webhooks_config(h); }},
      {"thresholds", "thresholds", [](const HubSession& h, bool) { return package::export_thresholds(h); }},
      {"schedules", "schedules",
       [](const HubSession& h, bool) { return package::export_schedules(h, state().horlo_token()); }},
      {"users", "users", [](const HubSession& h, bool s) { return package::export_users(h, s); }},
      {"oidc", "OIDC config", [](const HubSession& h, bool s) { return package::export_oidc_config(h, s); }},
  };
  // The words and the reader are copied into each handler because settings_exports is local to
  // register_routes and is destroyed when it returns, while the handlers live as long as the
  // server.
  for (const auto& [path, what, read] : settings_exports)
    svr.Get("/api/export/" + path, api([what = what, read = read](const Request& req, Response& res) {
              const bool secrets = include_secrets_query(req);
              // Reads the session at request time, so each export uses whoever is logged in then;
              // the answer is JSON, not a download.
              run_export([&] { send_json(res, read(state().hub(), secrets)); }, "Failed to export " + what);
            }));

  // Pipeline duplication and its cancellation.
  svr.Post(R"(/api/duplicate/pipeline/(.+))", api([](const Request& req, Response& res) {
             // The identifier keeps an encoded "/"; the JSON body is parsed here, and both the
             // status and the body of the answer come from answer_duplicate_request.
             const std::string id = path_segment(req, "/api/duplicate/pipeline/");
             DuplicateRouteAnswer answer = answer_duplicate_request(id, parse_json_body(req.body));
             send_json(res, answer.body, answer.status);
           }));
  svr.Post("/api/duplicate/cancel", api([](const Request&, Response& res) {
             DuplicateRouteAnswer answer = answer_duplicate_cancel();
             send_json(res, answer.body, answer.status);
           }));

  // Imports: package import and check, full hub backup, users and OIDC.
  for (const auto& [path, handler] : import_routes())
    svr.Post(path, api([handler = handler](const Request& req, Response& res) {
               // Unlike the JSON routes, login is checked before the file part, so a logged-out
               // request is 401 even without a file. Each handler is copied out of the
               // import_routes() list into its route.
               require_auth();
               const httplib::MultipartFormData* file = form_part(req, "file");
               if (!file)
                 throw ValidationFailed(Json::array(
                     {Json{{"loc", Json::array({"body", "file"})}, {"msg", "Field required"}, {"type", "missing"}}}));
               try {
                 // The handler receives only the part's bytes, not its file name; an
                 // ImportRouteError carries the status to answer.
                 send_json(res, handler(file->content));
               } catch (const ImportRouteError& e) {
                 throw ApiError(e.status, e.what());
               }
             }));

  svr.Get("/api/vantor/overview", api([](const Request&, Response& res) {
            require_auth();
            try {
              send_json(res, refresh_vantor_overview(state()));
            } catch (const std::exception& e) {
              log_exception("Failed to gather Vantor overview", e);
              throw ApiError(500, e.what());
            }
          }));

  svr.Get(R"(/api/pipeline/(.+)/agents)", api([](const Request& req, Response& res) {
            require_auth();
            // The id is logged with control characters escaped, while the 404 detail names it as
            // given.
            std::string pipeline_id = path_segment(req, "/api/pipeline/", "/agents");
            Json config;
            try {
              config = get_pipeline_config(state().hub(), pipeline_id, /*include_secrets=*/false);
              log_info("Fetched pipeline config for pipeline " + escape_control_characters(pipeline_id));
            } catch (const std::exception& e) {
              log_exception("Failed to fetch pipeline config " + escape_control_characters(pipeline_id), e);
              // A hub 404 becomes a 404 naming the pipeline; every other fetch failure is a 500
              // with the hub's message.
              if (hub_failure_status(e) == 404)
                throw ApiError(404, "Pipeline " + pipeline_id + " does not exist on this hub");
              throw ApiError(500, e.what());
            }
            try {
              // Turning the config into the agents answer can fail on its shape; those Error
              // failures are answered 500 too.
              send_json(res, pipeline_agents_answer(config));
            } catch (const Error& e) {
              throw ApiError(500, e.what());
            }
          }));

  svr.Post("/api/run", api([](const Request& req, Response& res) {
             RunRequest run = parse_run_request(parse_json_body(req.body));
             // Only the token is required here, and it is checked after the body is validated.
             if (!state().token()) throw ApiError(401, "Authentication required");
             try {
               // RunRefused is caught first, so its own status wins over the 409 given to every
               // other Error from starting the run.
               start_entity_creation_run(run);
             } catch (const RunRefused& e) {
               throw ApiError(e.status, e.what());
             } catch (const Error& e) {
               throw ApiError(409, e.what());
             }
             send_json(res, api_message("Entity creation started"));
           }));

  svr.Post("/api/agent/certificate/upload", api([](const Request& req, Response& res) {
             // All three text fields are read before anything is refused, so one 422 lists every
             // missing field; the login check comes after.
             Json errors = Json::array();
             std::string pipeline_id = required_form_text(req, "pipelineId", errors);
             std::string agent_id = required_form_text(req, "agentId", errors);
             std::string certificate_type = required_form_text(req, "certificateType", errors);
             if (!errors.empty()) throw ValidationFailed(errors);
             require_auth();
             const httplib::MultipartFormData* file = form_part(req, "file");
             // An empty file name and an empty body are each refused with 400;
             // certificate_extension is applied to the name before the content is checked.
             if (!file || file->filename.empty()) throw ApiError(400, "No file provided");
             std::string extension = certificate_extension(file->filename);
             if (file->content.empty()) throw ApiError(400, "Certificate file is empty");
             try {
               upload_agent_certificate(state().hub(), pipeline_id, agent_id, certificate_type, file->content,
                                        extension);
             } catch (const std::exception& e) {
               log_error(std::string("Failed to upload certificate: ") + e.what());
               // In words, with the hub's status kept: a 404 tells whether the
               // agent or the whole pipeline is unknown.
               AgentLookup lookup = AgentLookup::NotLooked;
               // The extra lookup runs only after a hub 404, to tell an unknown agent from an
               // unknown pipeline. look_up_agent turns its own std::exception failures into lookup
               // values instead of throwing.
               if (hub_failure_status(e) == 404) lookup = look_up_agent(state().hub(), pipeline_id, agent_id);
               CertificateFailure failure = describe_certificate_failure(e, pipeline_id, agent_id, lookup);
               throw ApiError(failure.status, failure.message);
             }
             send_json(res, api_message("Certificate uploaded successfully for agent " + agent_id));
           }));

  // Assistant clients: where their configuration files are and whether our
  // entry is in them; installing it. No login needed.
  svr.Get("/api/mcp/status", api([](const Request&, Response& res) {
            // Client locations are read from the environment on each request, not once at startup.
            send_json(res, mcp::client_status(mcp::ClientLocations::from_environment()));
          }));

  svr.Post("/api/mcp/install", api([](const Request& req, Response& res) {
             // The entry written into clients points at this executable's folder and the
             // installation root. A non-200 outcome becomes that status with its message.
             auto outcome = mcp::install_clients(parse_json_body(req.body), mcp::ClientLocations::from_environment(),
                                                 mcp::stdio_server_entry(executable_dir(), installation_root()));
             if (outcome.status != 200) throw ApiError(outcome.status, outcome.message);
             send_json(res, api_message(outcome.message));
           }));

  // The assistant tool server under /mcp, on the operator's login.
  mcp = mcp::mount_tool_server(svr, token_file_path(), [] { return std::optional<HubSession>(state().hub()); });
  // mount_tool_server may return null, in which case no /mcp routes are added. Otherwise its
  // routes are noted, so routes() lists them with the others.
  if (mcp) {
    std::vector<RouteEntry> mounted;
    for (const auto& [method, path] : mcp->routes()) mounted.push_back({method, path});
    svr.note_routes(mounted);
  }

  // The machine-readable description names the application and its version.
  svr.Get("/openapi.json", api([](const Request&, Response& res) {
            send_json(res, Json{{"openapi", "3.1.0"}, {"info", {{"title", "Quorvia Automator"}, {"version", "1.0.0"}}}});
          }));
}

void WebServer::Impl::configure_server() {
  svr.set_tcp_nodelay(true);
  // Each socket the library creates is handed to backlog.prepare(); bind() later calls
  // backlog.widen() on the bound listener.
  svr.set_socket_options([this](socket_t sock) { backlog.prepare(sock); });
  // A slow client holds one worker for as long as it trickles (each read may
  // wait kHttpReadTimeoutSeconds): the pool leaves room for many of them
  // beside the interface, its event streams and the tool server.
  svr.new_task_queue = [] { return new httplib::ThreadPool(limits::kHttpWorkerThreads); };
  // The read and write timeouts bound how long one worker waits per read or write. Idle keep-alive
  // connections are dropped after 2 seconds, which frees their workers.
  svr.set_read_timeout(limits::kHttpReadTimeoutSeconds);
  svr.set_write_timeout(limits::kHttpWriteTimeoutSeconds);
  svr.set_keep_alive_timeout(2);
  // The library's own limit is global: the upload limit. JSON routes are held
  // to theirs by screen() before their body is read.
  svr.set_payload_max_length(limits::kUploadBodyMaxBytes);
  svr.set_default_headers(security_headers());
  // Extra types for files served from the /static mount.
  svr.set_file_extension_and_mimetype_mapping("webmanifest", "application/manifest+json");
  svr.set_file_extension_and_mimetype_mapping("ico", "image/x-icon");

  // The library calls this when a client sends Expect: 100-continue. Returning 100 lets the client
  // send the body; any other status is answered instead, so a refused body is never transmitted.
  svr.set_expect_100_continue_handler([this](const Request& req, Response& res) {
    return screen(req, res).value_or(100);  // a refused client never sends its body
  });
  // screen() runs here for every request, with or without Expect, so one that passed the Expect
  // hook is screened twice. Handled stops routing and sends the refusal screen() wrote.
  svr.set_pre_routing_handler([this](const Request& req, Response& res) {
    return screen(req, res) ? httplib::Server::HandlerResponse::Handled
                            : httplib::Server::HandlerResponse::Unhandled;
  });
  // Fills in only answers the library made itself with an empty body, such as a 404 for an unknown
  // path; error bodies written by handlers are left as they are.
  svr.set_error_handler([](const Request&, Response& res) {
    if (!res.body.empty()) return;
    if (auto detail = library_error_detail(res.status)) send_detail(res, res.status, *detail);
  });
  // The path is escaped, then passed through the gate's masked() before it is logged. The client
  // gets a fixed plain-text 500 that carries no exception text.
  svr.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr ep) {
    const std::string where =
        "Unhandled error in " + req.method + " " + gate->masked(escape_control_characters(req.path));
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      log_exception(where, e);
    } catch (...) {
      log_error(where);
    }
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });
  // Called once the answer is written: the access log, and the end of a
  // connection whose request was answered before its body was read.
  const bool access_log = level_rank(options.log_level) <= level_rank("info");
  // access_log is decided once from the configured level: at warning or above, no request lines
  // are printed.
  svr.set_logger([this, access_log](const Request& req, const Response& res) {
    if (access_log) {
      std::lock_guard<std::mutex> lock(access_mu);
      std::fprintf(stdout, "INFO:     %s:%d - \"%s %s %s\" %d\n", req.remote_addr.c_str(), req.remote_port,
                   escape_control_characters(req.method).c_str(),
                   gate->masked(escape_control_characters(req.path)).c_str(),
                   escape_control_characters(req.version).c_str(), res.status);
      std::fflush(stdout);
    }
    // A tainted connection may still carry the refused request's body; linger_and_close gives it a
    // bounded time to arrive and then closes, so those bytes are never parsed as a request.
    if (tainted.is_tainted(TaintedConnections::key(req.remote_addr, req.remote_port, req.local_port)))
      linger_and_close(req.local_port, req.remote_port, std::chrono::seconds(limits::kHttpRefusedBodyDrainSeconds));
  });
}

// Order matters: the static folder and fingerprints first, then the guard and the gate, then
// configure_server, whose handlers use the gate, and only then the mount and the routes.
WebServer::WebServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.options = std::move(options);
  m.static_dir = m.options.static_dir.empty() ? (fs::path(installation_root()) / "static").string()
                                              : m.options.static_dir;
  std::error_code ec;
  // A missing static folder fails construction before any server state is configured.
  if (!fs::is_directory(m.static_dir, ec)) throw Error("Static assets not found at " + m.static_dir);
  m.rewrites = fingerprint_static_assets(m.static_dir, &m.memory_assets);
  // A non-empty memory map means some fingerprinted copies could not be written into the folder;
  // register_routes serves them from memory.
  if (!m.memory_assets.empty())
    log_info("The static folder is not writable; fingerprinted assets are served from memory");
  m.guard.bind_host = m.options.host;
  m.guard.port = m.options.port;
  // With no secret given, a new one is generated, and access_secret() returns it afterwards.
  if (m.options.access_secret.empty()) m.options.access_secret = new_access_secret();
  m.gate.emplace(m.options.access_secret, m.options.port);

  m.configure_server();

  httplib::Server& svr = m.svr;
  // The mount is added after configuration and before the routes; a folder that cannot be mounted
  // fails construction.
  if (!svr.set_mount_point("/static", m.static_dir)) throw Error("Static assets not found at " + m.static_dir);
  m.register_routes();
}

WebServer::~WebServer() {
  // impl_ is checked because it may be null. Event streams are closed before the server stops, as
  // in stop().
  if (impl_ && impl_->mcp) impl_->mcp->close_streams();
  if (impl_ && impl_->svr.is_running()) impl_->svr.stop();
}

void WebServer::bind() {
  // Repeated calls do nothing once bound. A failed bind throws with the host and port and leaves
  // `bound` false, so it can be tried again.
  if (impl_->bound) return;
  if (!impl_->svr.bind_to_port(impl_->options.host, impl_->options.port))
    throw Error("Cannot listen on " + impl_->options.host + ":" + std::to_string(impl_->options.port));
  // Widened after bind_to_port has bound the listening socket.
  impl_->backlog.widen();
  impl_->bound = true;
}

void WebServer::listen() {
  // Because bind() does nothing on a second call, listen() works whether or not bind() was called
  // first; listen_after_bind() then serves requests until stop().
  bind();
  impl_->svr.listen_after_bind();
}

void WebServer::stop() {
  if (impl_->mcp) impl_->mcp->close_streams();  // open event streams would hold the workers
  impl_->svr.stop();
}
bool WebServer::is_running() const { return impl_->svr.is_running(); }
// Returns the configured port, not one read back from the socket.
int WebServer::port() const { return impl_->options.port; }
// The gate's secret: the one given in the options, or the one generated in the constructor.
const std::string& WebServer::access_secret() const { return impl_->gate->secret(); }
std::vector<RouteEntry> WebServer::routes() const { return impl_->svr.routes(); }

}  // namespace qv
