/*
 * Serves the pipeline duplication route and its cancel route. A duplicate request is parsed,
 * checked for a hub login and for refused fields, and then claims the session's single duplication
 * slot with begin_duplicate. The copy itself runs package::duplicate_pipeline on an async thread
 * while the request thread blocks on the result, maps each outcome to a status and then releases
 * the slot. The cancel route only raises the session flag. The duplication's predicate reads that
 * flag between steps, and a CancelRelay copies it into each entity run's StopSignal every 100 ms.
 */
#include "app/duplicate_routes.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/api_requests.h"
#include "app/entity_runs.h"
#include "app/session_state.h"
#include "log/log.h"

namespace qv {
namespace {

// Every error answer has the body {"detail": text}.
DuplicateRouteAnswer duplicate_detail(int status, const std::string& text) { return {status, Json{{"detail", text}}}; }

// A login needs both a token and a non-empty base URL; either one alone answers 401.
bool duplicate_logged_in() { return state().token() && !state().base_url().empty(); }

// Returns true for the empty string as well, since find_first_not_of then finds nothing; only
// space, tab, CR and LF count as blank.
bool blank_text(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Passes the session's cancel flag on to a run's stop signal while the run
// works, so that a cancel also takes effect between the tables of one run.
class CancelRelay {
 public:
  // The watcher thread starts in the initialiser list, so watcher_ must stay declared after stop_
  // and done_; both are then set up before watch() first reads them.
  explicit CancelRelay(std::shared_ptr<StopSignal> stop)
      : stop_(std::move(stop)), watcher_([this] { watch(); }) {}
  // Joining can wait up to one 100 ms sleep before the loop sees done_.
  ~CancelRelay() {
    done_ = true;
    watcher_.join();
  }

 private:
  void watch() {
    while (!done_) {
      // The relay only ever raises the stop request; it never clears it once the flag has been
      // seen.
      if (state().is_duplicate_cancelled()) stop_->requested = true;
      // This sleep bounds how late a cancel reaches a running entity run.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::shared_ptr<StopSignal> stop_;
  // Atomic because the destructor writes it on one thread while watch() reads it on the watcher
  // thread.
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

// Entity creation for one schema pair of the copy: no scheduling, no table
// creation, errors skipped, chunks of 50. A cancel stops it after the table
// in hand and ends the duplication as cancelled.
package::EntityCloneRunner duplicate_entity_runner(const HubSession& hub, std::optional<std::string> scheduler_token) {
  // The hub and token are copied into the runner, so it stays usable for each schema pair the
  // duplication hands it.
  return [hub, scheduler_token](const package::EntityRunInput& input) {
    EngineSettings settings;
    settings.hub = hub;
    settings.scheduler_token = scheduler_token;
    settings.create_tables = false;
    settings.enable_scheduling = false;
    // Each call of the runner makes a fresh stop signal, so a stop raised for one pair's run is
    // not reused by the next.
    settings.stop = std::make_shared<StopSignal>();
    EngineResult result;
    try {
      // Declared inside the try, so its destructor joins the watcher during unwinding, before the
      // catch handler runs.
      CancelRelay relay(settings.stop);
      // The trailing arguments are skip_errors true, chunks of 50 and no log callback.
      result = run_create_entities(settings, input.pipeline_id, input.pair.source, input.pair.target,
                                   EngineDocument{input.document, input.yaml_path}, true, 50, nullptr);
    } catch (const RunStopped&) {
      package::cancellation_point([] { return true; });
    }
    // A run without an error message reports an empty string.
    return package::EntityRunOutcome{result.success, result.error.value_or("")};
  };
}

}  // namespace

package::DuplicatePipelineRequest parse_duplicate_request(const Json& body) {
  BodyReader r(body);
  package::DuplicatePipelineRequest q;
  // Each field is read under its camelCase or snake_case name; the host and port overrides have
  // their own snake_case spellings.
  q.new_pipeline_name = r.optional_text("newPipelineName", "new_pipeline_name");
  // Missing tags and passwords become empty strings, which duplicate_request_refusal then refuses.
  q.source_agent_tag = r.optional_text("sourceAgentTag", "source_agent_tag").value_or("");
  q.target_agent_tag = r.optional_text("targetAgentTag", "target_agent_tag").value_or("");
  q.source_agent_password = r.optional_text("sourceAgentPassword", "source_agent_password").value_or("");
  q.target_agent_password = r.optional_text("targetAgentPassword", "target_agent_password").value_or("");
  // Entities are cloned unless the body says otherwise, while schema overrides stay off unless
  // asked for.
  q.clone_entities = r.boolean("cloneEntities", "clone_entities", true);
  q.source_host = r.optional_text("sourceHost", "source_host_override");
  q.target_host = r.optional_text("targetHost", "target_host_override");
  q.source_port = r.optional_integer("sourcePort", "source_port_override");
  q.target_port = r.optional_integer("targetPort", "target_port_override");
  q.schemas.enabled = r.boolean("overrideSchemas", "override_schemas", false);
  q.schemas.source_schema = r.optional_text("overrideSourceSchema", "override_source_schema");
  q.schemas.target_schema = r.optional_text("overrideTargetSchema", "override_target_schema");
  r.finish();
  return q;
}

std::optional<std::string> duplicate_request_refusal(const package::DuplicatePipelineRequest& q) {
  // Checks run in this order and the first failure is the answer. Tags must hold a non-blank
  // character, but passwords only need to be non-empty, so "  " passes as a password.
  if (blank_text(q.source_agent_tag)) return "sourceAgentTag is required";
  if (blank_text(q.target_agent_tag)) return "targetAgentTag is required";
  if (q.source_agent_password.empty()) return "sourceAgentPassword is required";
  if (q.target_agent_password.empty()) return "targetAgentPassword is required";
  // An override schema counts only when present and not blank, so an enabled override with
  // overrideSourceSchema " " and no target schema is refused.
  const bool any_schema = (q.schemas.source_schema && !blank_text(*q.schemas.source_schema)) ||
                          (q.schemas.target_schema && !blank_text(*q.schemas.target_schema));
  if (q.schemas.enabled && !any_schema)
    return "At least one of overrideSourceSchema or overrideTargetSchema must be provided when overrideSchemas is "
           "enabled";
  return std::nullopt;
}

DuplicateRouteAnswer answer_duplicate_request(const std::string& pipeline_id, const Json& body) {
  package::DuplicatePipelineRequest request = parse_duplicate_request(body);
  // The body is parsed before the login check, so a field of the wrong type raises before a 401
  // could be answered.
  if (!duplicate_logged_in()) return duplicate_detail(401, "Authentication required");
  if (auto refusal = duplicate_request_refusal(request)) return duplicate_detail(400, *refusal);
  try {
    // begin_duplicate raises Error while another duplication holds the slot. That becomes a 409,
    // and this request releases nothing because it never took the slot.
    state().begin_duplicate();
  } catch (const Error& e) {
    return duplicate_detail(409, e.what());
  }
  package::DuplicationContext context{state().hub(), state().horlo_token(),
                                      [] { return state().is_duplicate_cancelled(); }, nullptr};
  // Set after the context exists because the runner copies the context's own hub and scheduler
  // token.
  context.run_entities = duplicate_entity_runner(context.hub, context.scheduler_token);
  // The work runs on a thread of its own so that the cancel route, served
  // meanwhile, can reach it through the session's flag.
  auto work = std::async(std::launch::async, [context, pipeline_id, request] {
    // The context, id and request are copied into the lambda, so the worker does not depend on
    // this stack frame.
    return package::duplicate_pipeline(context, pipeline_id, request);
  });
  DuplicateRouteAnswer answer;
  try {
    // get() blocks until the worker ends and rethrows any exception it raised. The handlers below
    // turn a cancellation into 400 and other errors into a logged 500.
    answer = {200, work.get().to_json()};
  } catch (const package::DuplicateCancelledError& e) {
    answer = duplicate_detail(400, e.what());
  } catch (const std::exception& e) {
    log_error(std::string("Duplicate pipeline failed: ") + e.what());
    answer = duplicate_detail(500, e.what());
  }
  // Reached after a success or after any handled exception, freeing the slot for the next
  // duplication.
  state().end_duplicate();
  return answer;
}

DuplicateRouteAnswer answer_duplicate_cancel() {
  if (!duplicate_logged_in()) return duplicate_detail(401, "Authentication required");
  // With nothing running, the answer is still 200, only with success false.
  if (!state().request_duplicate_cancel())
    return {200, Json{{"success", false}, {"message", "No duplicate pipeline is currently running"}}};
  log_info("Duplicate cancellation requested");
  return {200, Json{{"success", true}, {"message", "Duplicate cancellation requested"}}};
}

}  // namespace qv
