// The sandbox hub: a stateful stand-in for the hub (Vantor) and the scheduler
// (Horlo) used by integration tests, benchmarks and `make run`.
//
// Command line (quorvia-sandbox-hub):
//   --port N         port to listen on; 0 picks a free port. Once listening the
//                    program prints "Sandbox hub listening on http://HOST:PORT".
//   --host H         interface to bind (default 127.0.0.1)
//   --seed FILE      seed document (default: sandbox_seed.json beside the program)
//   --latency-ms N   delay added to every hub and scheduler answer
//   --fail RULE      failure rule as JSON (repeatable), see below
//   --threads N      worker threads (default 32)
//   --tokens-file F  keeps issued tokens in F (JSON {token: user}, mode 0600)
//                    so that they stay valid after a restart
//
// Served areas, one file each (routes_<area>.cpp): authentication, pipelines
// (incl. maintenance), agents (incl. credentials and certificates), discovery,
// entities, groups, target tables, mapping functions and version, partitions,
// sync commands and audit, hub-wide settings/SMTP/users/OIDC, notifications
// and metrics, scheduler.
// Hub paths are served at the root ("/pipelines", ...). The scheduler is served
// both at its own paths ("/api/jobs/", "/api/settings") and under "/horlo" on
// the hub, with one shared store. Every hub and scheduler call except
// POST /authentication/login needs a token from that login, sent as
// "Authorization: Bearer <token>" or as the cookie "qv-auth"; otherwise 401.
// Errors answer {"exceptionMessage", "message", "status"}. Passwords in agent
// credentials read "<hidden>" unless a SUPER_ADMIN asks with include_secrets
// (or includeSecrets) = true.
//
// Seed (data/sandbox_seed.json): "users" (with plain "password", "role",
// "changeRequired"), "fixedTokens" {token: user name} that are always valid,
// "settings" (switch defaults), "databases" (schemas, tables, columns, or a
// "generate" rule), "nodeInfo" per agent tag ("_default" for the rest),
// "pipelines" (agents name their "database"; "entities" pre-stored), "jobs",
// "schedulerSettings".
//
// Control API (never journaled, no token, no latency, no failure rules):
//   GET    /__sandbox/requests   journal: a list of {"method", "path" (as
//                                received, percent-encoding kept), "query" (map;
//                                a repeated key gives a list), "headers" (map,
//                                lower-case names), "body" (parsed JSON or null),
//                                "rawBody" (text) or "rawBodyBase64" (when the body
//                                is not UTF-8), "cookies" (map), "sequence" (1, 2, ...),
//                                "status" (the answer's status once sent; 0 = dropped)}
//   DELETE /__sandbox/requests   clears the journal
//   POST   /__sandbox/fail       installs a failure rule:
//                                {"method": "PUT" (optional), "path": regex searched
//                                in the raw path, "target": regex also searched in
//                                the raw target (path and query, optional), "status": 500, "body": JSON answer
//                                (default {"exceptionMessage": "Injected failure"}),
//                                "rawBody": text answered as it is, as JSON (for
//                                answers no JSON value can carry, e.g. nesting
//                                deeper than any reader accepts),
//                                "drop": true (close the connection without an
//                                answer), "headers": {name: text} added to the
//                                answer (e.g. {"Retry-After": "1"} with status 429), "times": N (default unlimited), "after": N
//                                (let the first N matching requests through)}
//   DELETE /__sandbox/fail       removes every failure rule
//   GET    /__sandbox/fail       lists the installed rules
//   GET    /__sandbox/settings   behaviour switches (defaults in SandboxState::default_settings):
//                                "jobsListForm" "items"|"list"|"data"; "schemasItemForm"
//                                "schema"|"schemaName"|"name"|"text"|"mixed" (the four in
//                                turn); "schemasListForm" "schemas"|"items"|"list"|
//                                "emptySchemasThenItems"|"text" (no list); "entityNameConflict"
//                                "replace"|"reject" (409); "passwordChangeKeepsRequired";
//                                "journalLimit"; "entitiesListForm" "wrapped"|"bare"|"map";
//                                "discoveryFaults" {"noColumnIds", "noColumnsMember": ["schema.table"]};
//                                "listDefaultGroup"; "createTableStatementForm" "text"|"json";
//                                "version", "versionForm" "text"|"json"|"map"|"appVersion";
//                                "partitionsForm" "list"|"wrapped"|"keys"|"empty",
//                                "partitionsAvailable"; "entityErrorStates" {entityId: text};
//                                "usersImportAvailable"; "oidcSupported";
//                                "mirrorFilterColumnType" (stored filter columns get `type`);
//                                "metricsForm" "text" (Prometheus text on /metrics and
//                                /metrics/{p}/agents/{a}) | "json"
//   POST   /__sandbox/settings   merges the posted map into the switches
//   GET    /__sandbox/state      dumps the whole state
//   POST   /__sandbox/reset      reloads the seed; the journal and the rules are
//                                cleared, issued tokens stay valid
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::sandbox {

struct SandboxOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string seed_path;  // empty: sandbox_seed.json beside the executable
  int latency_ms = 0;
  int threads = 32;
  std::string tokens_file;
  std::vector<Json> fail_rules;
};

// Loads the seed, listens and serves until SIGINT or SIGTERM. Returns the
// process exit code (0 after a signal, 1 when the seed or the port fails).
int run_sandbox_hub(const SandboxOptions& options);

}  // namespace qv::sandbox
